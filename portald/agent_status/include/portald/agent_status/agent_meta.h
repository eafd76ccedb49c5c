// The legacy agents' metadata cache, kept by agent_meta.cpp: control messages fill it,
// the dispatcher's event headers and the version checks read it.
#pragma once
// What the event headers say about each legacy agent, filled from its control
// messages and emptied of agents that fall silent or have shut down.
#include <cstddef>
#include <ctime>

#include <kelto_clock/kelto_clock.h>
#include <shared/agent_op.h>
#include <shared/batch_queue_op.h>

typedef struct agent_meta_t
{
    int agent_id;                   // the key entry's id as a number
    char* name;                     // owned; null when unknown, as every text below
    char* version;                  // the agent's version as its control message said it
    char* os_name;                  // os_* to hostname: the host as its last update told it
    char* os_version;
    char* os_platform;
    char* os_type;
    char* architecture;
    char* hostname;
    char** groups;                  // owned, group_count owned names, in the order of the list
    size_t group_count;
    time_t last_update;             // s (wall clock), set by agent_meta_upsert; expiry counts from it
    unsigned char shutdown_pending; // 1 after a shutdown: dropped once none of its events is queued
} agent_meta_t;

void agent_metadata_init(void);
agent_meta_t* agent_meta_from_agent_info(const char* agent_id, const char* name, const agent_info_data_t* info);
// Takes the record over on success (0); -1 otherwise.
int agent_meta_upsert(const char* agent_id, agent_meta_t* meta);
int agent_meta_set_groups(const char* agent_id, const char* groups);
// A deep copy into out (released with agent_meta_clear); -1 and out zeroed when not cached.
int agent_meta_snapshot_str(const char* agent_id, agent_meta_t* out);
void agent_meta_mark_shutdown(const char* agent_id);
void agent_meta_cleanup_expired(int expiry, batch_queue* event_queue);
void* agent_meta_cleanup_thread(void* event_queue);
void agent_meta_clear(agent_meta_t* meta);
void agent_meta_free(agent_meta_t* meta);

// The clock of the cache (tests replace it; null restores time()).
void TEST_agent_meta_set_clock(const kelto_clock_t* clock);
