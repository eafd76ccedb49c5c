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

// Internal options of section "portald" that the daemon itself uses. Each member's
// bounds and default are its row of portald_option_table (settings.cpp).
typedef struct portald_options_t
{
    int receive_chunk; // bytes one read of a TCP peer takes at most
    int send_chunk; // bytes one write to a TCP peer gives at most
    int buffer_relax; // a read buffer after its frames are cut: 0 kept, 1 back to receive_chunk, 2 only the rest
    int send_buffer_size; // bytes a TCP peer's send queue holds
    int send_timeout_to_retry; // s a waiting send sleeps before it tries a full send queue again
    int recv_timeout; // s, the receive time-out of the TCP listener's socket
    int tcp_keepidle; // s a TCP peer is idle before the kernel's keep-alive probes
    int tcp_keepintvl; // s between two keep-alive probes
    int tcp_keepcnt; // probes unanswered before the kernel drops the peer
    int worker_pool; // message workers, one input queue lane each; above 1 verify_msg_id must be 0
    int merge_shared; // 1: build the groups' merged files; start-up sets 0 on a worker node and for -m
    int pass_empty_keyfile; // 1: start with client.keys missing or empty; 0: that ends the daemon
    int control_msg_queue_size; // agents the control queue holds a record for at once
    int keyupdate_interval; // s between two looks at client.keys for changes; the module gets it too
    int rlimit_nofile; // open-file limit asked for at start; afterwards the limit obtained
    int sender_pool; // shared-file sender threads
    int request_pool; // relay requests to agents under way at once
    int request_timeout; // s a relay request waits for a free place in request_pool
    int response_timeout; // s each wait for an agent's answer lasts (relay, upgrade delivery)
    int request_rto_sec; // with request_rto_msec: how long a UDP request waits for its ack before a resend
    int request_rto_msec; // ms added to request_rto_sec
    int max_attempts; // UDP sends, and waits for an answer, before a relay request fails
    int shared_reload; // s between two scans of the groups' shared files
    int disk_storage; // 1: a merged file is written on disk as it is built; 0: in memory, then written
    int verify_msg_id; // 1: a frame whose message counter is not newer is refused; 0: it is taken as not newer
    int recv_counter_flush; // messages of an agent between two stores of its counters (queue/rids)
    int comp_average_printout; // messages sent between two debug lines of the compression average
    int batch_events_capacity; // events the event batch queue holds; 0: no bound
    int batch_events_per_agent_capacity; // events of one agent in the batch queue; 0: no bound
    int queue_max_bytes; // bytes of frames the input queue holds; 0: no bound
    int batch_events_max_bytes; // bytes of events the batch queue holds; 0: no bound
    int enrich_cache_expire_time; // s an agent's metadata stays cached without an update
    int legacy_task_polling_interval; // s between two polls for the legacy agents' upgrade tasks
    int unauthenticated_timeout; // s a TCP peer may stay without sending an authenticated message
    int unauthenticated_max; // TCP peers at once that have not sent an authenticated message
    int debug; // debug level 0 to 2, unless -d was given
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
