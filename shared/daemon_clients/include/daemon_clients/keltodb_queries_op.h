// The typed queries of keltodb_queries_op.cpp, for portald, enrollment, the module host.
#pragma once
// Typed requests about agents and groups to the database daemon's global
// database. Every request takes an optional pointer to the caller's connection
// (opened lazily and kept); without one it uses a private connection.
#include <cstdint>
#include <ctime>

#include <kelto_paths/kelto_paths.h>

typedef struct cJSON cJSON;
typedef struct rbtree rbtree;
typedef struct agent_info_data_t agent_info_data_t;

#define KDB_QUERY_SIZE 2048
#define KDB_ANSWER_SIZE 65536
#define KDB_TIMESTAMP_FILE KELTO_AGENTS_TIMESTAMP

// Commands: 0 when the daemon answers "ok", -1 otherwise.
int kdb_insert_agent(int id, const char* name, const char* ip, const char* register_ip, const char* internal_key,
                     const char* reenroll_secret, const char* group, int keep_date, int* sock);
int kdb_insert_group(const char* name, int* sock);
int kdb_update_agent_data(const agent_info_data_t* agent_data, int* sock);
int kdb_update_agent_keepalive(int id, const char* connection_status, const char* sync_status, int* sock);
int kdb_set_agent_credentials(int id, const char* name, const char* register_ip, const char* internal_key,
                              const char* reenroll_secret, int* sock);
int kdb_commit_global(int* sock);
int kdb_update_agent_connection_status(int id, const char* connection_status, const char* sync_status, int* sock,
                                       int status_code);
int kdb_update_agent_status_code(int id, int status_code, const char* version, const char* sync_status, int* sock);
int kdb_remove_agent(int id, int* sock);
int kdb_remove_group_db(const char* name, int* sock);
int kdb_set_agent_groups(int id, char** groups, const char* mode, const char* sync_status, int* sock);
int kdb_set_agent_groups_csv(int id, const char* groups_csv, const char* mode, const char* sync_status, int* sock);

// Lookups.
cJSON* kdb_get_agent_info(int id, int* sock);
char* kdb_get_agent_group(int id, int* sock);
int kdb_find_group(const char* name, int* sock);

// Paged lists: repeated while the daemon answers "due"; null on failure.
int* kdb_get_agents_by_connection_status(int last_id, const char* connection_status, int* sock);
rbtree* kdb_get_all_agents_rbtree(int* sock);
int* kdb_disconnect_agents(int64_t keepalive, const char* sync_status, int* sock);
cJSON* kdb_get_distinct_agent_groups(int* sock);

// Page readers; each returns the page's status code.
int kdb_parse_chunk_to_int(char* input, int** output, const char* item, int* last_item, int* last_size);
int kdb_parse_chunk_to_rbtree(char* input, rbtree** output, const char* item, int* last_item);
int kdb_parse_chunk_to_json_by_string_item(char* input, cJSON** output, const char* item, char** last_item);

// Keeps the group table in step with the group directories under path.
int kdb_update_groups(const char* path, int* sock);
// Registration time from queue/agents-timestamp, or 0.
time_t get_agent_date_added(int agent_id);
