// The database daemon's kdb_config, its serving threads and its maintenance calls.
#pragma once
// The database daemon's settings, serving threads, JSON commands and the
// maintenance of its databases.
#include <atomic>
#include <cstdint>

#include <config/keltodb_config.h>
#include <shared/debug_op.h>

typedef struct cJSON cJSON;
typedef struct wnotify_t wnotify_t;

typedef struct kdb_config_t
{
    int worker_pool_size;
    int commit_time_min;
    int commit_time_max;
    int open_db_limit;
    int fragmentation_threshold;
    int fragmentation_delta;
    int free_pages_percentage;
    int max_fragmentation;
    int check_fragmentation_interval;
    kdb_backup_settings_t** backup_settings;
    bool is_worker_node;
} kdb_config_t;

extern kdb_config_t kdb_config;
extern int64_t kdb_rlimit_nofile;
// Seconds a kdb.sock connection may wait for its next request.
extern int kdb_idle_timeout;

void kdb_init_conf(void);
void kdb_free_conf(void);
// The internal options of the kelto_db section into kdb_config.
void kdb_read_internal_options(void);
bool kdb_backup_enabled(void);

// The signal the handler stored; 0 while running.
extern std::atomic<int> kdb_stop_signal;
bool kdb_running(void);
// Stores the first stop signal and wakes every waiter; safe in a signal handler.
void kdb_request_stop(int signum);
// Readable once a stop was asked for; it stays so.
int kdb_stop_fd(void);
// Waits for the stop at most timeout_ms (-1: no bound); true once stopped.
bool kdb_wait_stop(int timeout_ms);

// JSON commands on kdb.sock; the answer is at most 65536 characters.
void kdb_json_command(const char* input, char* output);
char* kdb_json_answer(int error, const char* message, cJSON* data);

// Serving: the accept loop, a worker and the two periodic threads.
struct kdb_server_t
{
    int listener;
    wnotify_t* notify;
};
int kdb_server_bind(kdb_server_t* server, const char* path);
void* run_dealer(void* server);
void* run_worker(void* server);
void* run_gc(void* unused);
void* run_backup(void* unused);
// Reads what has arrived on a ready connection and serves its request once it is whole;
// false when the connection is to be closed.
bool kdb_serve_one(int peer);
void kdb_close_all(void);

// Maintenance passes.
void kdb_commit_old(void);
void kdb_close_old(void);
void kdb_check_fragmentation(void);
// One pass of the backup thread at time now; last is the previous backup's time.
void kdb_backup_pass(int64_t now, int64_t* last);

// HTTP API on kdb-http.sock; a start failure is logged and leaves the daemon without it.
void kdb_http_start(module_log_fn_t log_callback, const char* socket_path);
void kdb_http_stop(void);

// The fragmentation measure and the vacuum decision.
struct kdb_t;
int kdb_get_db_state(kdb_t* kdb);
int kdb_get_db_free_pages_percentage(kdb_t* kdb);
int kdb_vacuum(kdb_t* kdb);
int kdb_update_last_vacuum_data(kdb_t* kdb, const char* time, const char* value);
bool kdb_vacuum_due(int current, int free_pages, int64_t last_time, int64_t last_value);
