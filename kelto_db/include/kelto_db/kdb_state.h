#pragma once
// Query counters and times of the text protocol, reported by "getstats".
#include <cstdint>
#include <sys/time.h>

typedef struct cJSON cJSON;

// One counter and one time accumulator per entry (the open time has no counter).
enum kdb_counter
{
    KDB_C_OPEN, KDB_C_BACKUP, KDB_C_SQL, KDB_C_COMMIT,
    KDB_C_DELETE_AGENT, KDB_C_DISCONNECT_AGENTS, KDB_C_GET_AGENT_INFO, KDB_C_GET_AGENTS_BY_CONNECTION_STATUS,
    KDB_C_GET_ALL_AGENTS, KDB_C_GET_DISTINCT_GROUPS, KDB_C_RECALCULATE_AGENT_GROUP_HASHES, KDB_C_INSERT_AGENT,
    KDB_C_SELECT_AGENT_GROUP, KDB_C_SET_AGENT_GROUPS, KDB_C_SYNC_AGENT_GROUPS_GET, KDB_C_SYNC_AGENT_INFO_GET,
    KDB_C_SYNC_AGENT_INFO_SET, KDB_C_UPDATE_AGENT_DATA, KDB_C_UPDATE_CONNECTION_STATUS, KDB_C_UPDATE_STATUS_CODE,
    KDB_C_UPDATE_KEEPALIVE, KDB_C_SET_AGENT_CREDENTIALS,
    KDB_C_GET_GROUP_AGENTS,
    KDB_C_DELETE_GROUP, KDB_C_FIND_GROUP, KDB_C_INSERT_AGENT_GROUP, KDB_C_SELECT_GROUPS,
    KDB_C_GLOBAL_COUNT,
    KDB_C_MITRE_SQL = KDB_C_GLOBAL_COUNT,
    KDB_C_COUNT
};

void kdb_state_set_start_time(int64_t start);
void w_inc_queries_total(void);
void w_inc_global(void);
void w_inc_mitre(void);
void kdb_state_inc(kdb_counter counter);
void kdb_state_add_time(kdb_counter counter, struct timeval duration);
// Elapsed wall-clock time since start.
struct timeval kdb_elapsed(const struct timeval* start);
cJSON* kdb_create_state_json(void);
// Back to zero (tests).
void kdb_state_reset(void);
