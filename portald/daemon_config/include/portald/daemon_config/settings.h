// The daemon's settings and shared clock, kept by settings.cpp and read by every part of
// portald, its tests, its fuzzers and its bench.
#pragma once
// Process-wide settings of the agent-communication daemon: written once during
// start-up, read afterwards without locks. The shared clock is the one value that
// changes while threads run.
#include <cstdint>
#include <ctime>

#include <config/remote_config.h>
#include <shared/option_table.h>

// Internal options of section "portald" that the daemon itself uses.
typedef struct portald_options_t
{
    int receive_chunk;
    int send_chunk;
    int buffer_relax;
    int send_buffer_size;
    int send_timeout_to_retry;
    int recv_timeout;
    int tcp_keepidle;
    int tcp_keepintvl;
    int tcp_keepcnt;
    int worker_pool;
    int merge_shared;
    int pass_empty_keyfile;
    int control_msg_queue_size;
    int keyupdate_interval;
    int rlimit_nofile;
    int sender_pool;
    int request_pool;
    int request_timeout;
    int response_timeout;
    int request_rto_sec;
    int request_rto_msec;
    int max_attempts;
    int shared_reload;
    int disk_storage;
    int verify_msg_id;
    int recv_counter_flush;
    int comp_average_printout;
    int batch_events_capacity;
    int batch_events_per_agent_capacity;
    int queue_max_bytes;
    int batch_events_max_bytes;
    int enrich_cache_expire_time;
    int legacy_task_polling_interval;
    int unauthenticated_timeout;
    int unauthenticated_max;
    int debug;
} portald_options_t;

extern portald_options_t portald_options;
// The rows of portald_options_t: read by portald_read_options, listed by the dump.
extern const w_option portald_option_table[];
extern const size_t portald_option_count;
extern remote_config_t portald_remote;
// Descriptors of the legacy listener, -1 when not bound.
extern int portald_tcp_socket;
extern int portald_udp_socket;
extern int portald_worker_node;
extern char* portald_cluster_name;
extern char* portald_node_name;
extern time_t portald_start_time;

#define PORTALD_NAME "kelto-manager-portald"
#define PORTALD_MANAGER_VERSION "v5.0.0"
#define PORTALD_PEER_ADDRESS_SIZE 128
#define PORTALD_MAX_FRAME 65536

// Reads table A; an invalid value ends the daemon.
void portald_read_options(void);
// The defaults of the remote record before the configuration is read.
void portald_remote_defaults(remote_config_t* remote);

// The shared clock: seconds, stored once a second by the clock thread (tests set it).
time_t rem_now(void);
void rem_set_now(time_t now);
