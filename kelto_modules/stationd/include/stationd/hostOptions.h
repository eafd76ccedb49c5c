// The station daemon's own internal options, read once at its start.
#pragma once
// Internal options of the module host, section kelto_modules, each read once at start.
typedef struct cJSON cJSON;

// "a..b, d": the range (the process ends outside it) and the value when absent.
typedef struct km_host_options_t
{
    int debug;              // debug level when no -d is given, 0..2, 0
    int rlimit_nofile;      // open-file limit asked for at start, 8192..1048576, 65536
    int task_nice;          // -20..19, 10; only reported in the dump
    int max_eps;            // events a second handed to the vulnerability scanner ("kmMaxEps"), 1..1000, 100
    int kill_timeout;       // s, 0..3600, 10; only reported in the dump
    int socket_timeout;     // s a kmodules.sock client may take per receive and send, 1..60, 1
    int unmask_credentials; // 0..1, 0; only reported in the dump
} km_host_options_t;

// The options read so far (zero until read).
const km_host_options_t* km_host_options(void);
void km_read_debug_option(void);
void km_read_rlimit_option(void);
// task_nice, max_eps, kill_timeout, socket_timeout and unmask_credentials, in that order.
void km_read_module_options(void);
// {"internal_options": {"kelto_modules.task_nice": ..., ...}}.
cJSON* km_dump_internal_options(void);
