// The station daemon's "database" module, which syncs agents and groups into the database.
#pragma once
// The "database" module: keeps the database daemon's agents and groups in step
// with the agent key file and the shared group directories.
#include <cstddef>

#include <stationd/moduleTable.h>

#define KM_DATABASE_TAG KM_LOG_TAG ":database"

typedef struct km_database_t
{
    int sync_agents;       // kelto_database.sync_agents, 0..1, default 1; 0: the module is not created
    int real_time;         // 0..1, default 1; 1: inotify on the key file and shared/, 0: a pass every interval
    int interval;          // s between passes without inotify, 0..86400, default 60
    int max_queued_events; // slots of the path queue, 0..2147483647; 0: 16384 (a warning when above the kernel's)
} km_database_t;

extern const km_module_ops_t km_database_ops;

// No node when kelto_database.sync_agents is 0.
km_module_node_t* km_database_read(void);
// The configuration directory holding client.keys and shared/ (tests use their own).
void TEST_km_database_set_config_dir(const char* dir);

void km_sync_agents(void);
void km_sync_file(const char* directory, const char* name);
// Path queue between the inotify reader and the module's main.
void km_inotify_queue_init(const km_database_t* settings);
void km_inotify_push(const char* directory, const char* name);
// Overflow of the kernel's or the internal queue: one whole pass stands for what was lost.
void km_inotify_lost(void);
// The next path (caller frees), KM_FULL_PASS after a loss, or NULL once the host stops.
char* km_inotify_pop(void);
extern char KM_FULL_PASS[];
