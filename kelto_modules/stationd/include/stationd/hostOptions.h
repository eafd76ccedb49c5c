// The station daemon's own internal options, read once at its start.
#pragma once
// Internal options of the module host, section kelto_modules, each read once at start.
typedef struct cJSON cJSON;

typedef struct km_host_options_t
{
    int debug;
    int rlimit_nofile;
    int task_nice;
    int max_eps;
    int kill_timeout;
    int socket_timeout;
    int unmask_credentials;
} km_host_options_t;

// The options read so far (zero until read).
const km_host_options_t* km_host_options(void);
void km_read_debug_option(void);
void km_read_rlimit_option(void);
// task_nice, max_eps, kill_timeout, socket_timeout and unmask_credentials, in that order.
void km_read_module_options(void);
// {"internal_options": {"kelto_modules.task_nice": ..., ...}}.
cJSON* km_dump_internal_options(void);
