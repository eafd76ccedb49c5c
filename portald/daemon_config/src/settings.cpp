// The options table of section "portald", the remote record's defaults and the shared
// clock: written by start-up, read by every part of the legacy road.
#include <portald/daemon_config/settings.h>

#include <atomic>
#include <cstring>

// Defines the daemon's process-wide settings and fills the options from a table whose rows tie a
// struct member to its bounds and default. The settings are plain globals without a lock, so they
// must be written before other threads read them. The clock alone is atomic, because it keeps
// changing while threads run. The remote record gets its defaults in a separate step, which has to
// come before the configuration is read into it.
portald_options_t portald_options {};
remote_config_t portald_remote {};
// Starts at -1 because 0 is a valid descriptor.
int portald_tcp_socket = -1;
int portald_udp_socket = -1;
int portald_worker_node = 0;
char* portald_cluster_name = nullptr;
char* portald_node_name = nullptr;
time_t portald_start_time = 0;

// Table A in reading order; the last column is the place in the configuration dump.
const w_option portald_option_table[] = {
    W_OPTION(portald_options_t, receive_chunk, 1024, 16384, 4096, 17),
    W_OPTION(portald_options_t, send_chunk, 512, 16384, 4096, 18),
    W_OPTION(portald_options_t, buffer_relax, 0, 2, 1, 19),
    W_OPTION(portald_options_t, send_buffer_size, 65536, 1048576, 131072, 20),
    W_OPTION(portald_options_t, send_timeout_to_retry, 1, 60, 1, 21),
    W_OPTION(portald_options_t, recv_timeout, 1, 60, 1, 4),
    W_OPTION(portald_options_t, tcp_keepidle, 1, 7200, 30, 22),
    W_OPTION(portald_options_t, tcp_keepintvl, 1, 100, 10, 23),
    W_OPTION(portald_options_t, tcp_keepcnt, 1, 50, 3, 24),
    W_OPTION(portald_options_t, worker_pool, 1, 16, 4, 26),
    W_OPTION(portald_options_t, merge_shared, 0, 1, 1, 16),
    W_OPTION(portald_options_t, pass_empty_keyfile, 0, 1, 1, 5),
    W_OPTION(portald_options_t, control_msg_queue_size, 4096, 1048576, 16384, 27),
    W_OPTION(portald_options_t, keyupdate_interval, 1, 3600, 10, 28),
    W_OPTION(portald_options_t, rlimit_nofile, 1024, 1048576, 65536, 15),
    W_OPTION(portald_options_t, sender_pool, 1, 64, 8, 6),
    W_OPTION(portald_options_t, request_pool, 1, 4096, 1024, 7),
    W_OPTION(portald_options_t, request_timeout, 1, 600, 10, 11),
    W_OPTION(portald_options_t, response_timeout, 1, 3600, 60, 12),
    W_OPTION(portald_options_t, request_rto_sec, 0, 60, 1, 8),
    W_OPTION(portald_options_t, request_rto_msec, 0, 999, 0, 9),
    W_OPTION(portald_options_t, max_attempts, 1, 16, 4, 10),
    W_OPTION(portald_options_t, shared_reload, 1, 18000, 10, 13),
    W_OPTION(portald_options_t, disk_storage, 0, 1, 0, 14),
    W_OPTION(portald_options_t, verify_msg_id, 0, 1, 0, 3),
    W_OPTION(portald_options_t, recv_counter_flush, 10, 999999, 128, 1),
    W_OPTION(portald_options_t, comp_average_printout, 10, 999999, 19999, 2),
    W_OPTION(portald_options_t, batch_events_capacity, 0, 1048576, 131072, 29),
    W_OPTION(portald_options_t, batch_events_per_agent_capacity, 0, 1048576, 131072, 30),
    W_OPTION(portald_options_t, queue_max_bytes, 0, 2147483647, 67108864, 31),
    W_OPTION(portald_options_t, batch_events_max_bytes, 0, 2147483647, 33554432, 32),
    W_OPTION(portald_options_t, enrich_cache_expire_time, 60, 86400, 300, 33),
    W_OPTION(portald_options_t, legacy_task_polling_interval, 300, 86400, 900, 34),
    W_OPTION(portald_options_t, unauthenticated_timeout, 10, 3600, 60, 35),
    W_OPTION(portald_options_t, unauthenticated_max, 64, 1048576, 16384, 36),
    W_OPTION(portald_options_t, debug, 0, 2, 0, 25),
};
// Taken from the table, so a new row needs no second edit here. A row gives lowest value, highest
// value, default and dump place: receive_chunk accepts 1024 to 16384, defaults to 4096 and is
// listed 17th. The places run from 1 to 36 without a gap or repeat, which a new row should keep.
const size_t portald_option_count = sizeof(portald_option_table) / sizeof(portald_option_table[0]);

namespace
{
// Reads as 0 until the first rem_set_now.
std::atomic<time_t> g_clock {0};
} // namespace

void portald_read_options(void)
{
    // The rows describe members of portald_options_t, so the target passed with them must be that
    // struct.
    w_read_options("portald", portald_option_table, portald_option_count, &portald_options);
}

// Overwrites the whole record, so calling it after the configuration was read would discard those
// values. The pointer must not be null.
void portald_remote_defaults(remote_config_t* remote)
{
    // Fields not named below stay zero; the explicit zeros only spell out a default.
    memset(remote, 0, sizeof(*remote));
    remote->legacy_enabled = 0;
    remote->allow_higher_versions = 0;
    remote->ca_delivery = 1;
    remote->port = 0;
    remote->queue_size = 131072;
    remote->rids_closing_time = 300;
    remote->connection_overtake_time = 60;
    // This and the two rate limits start at -1, which keeps an untouched field distinct from one
    // set to 0.
    remote->verification_mode = -1;
    remote->enroll_rate_limit = -1;
    remote->cacerts_rate_limit = -1;
    remote->agents_disconnection_time = 900;
}

time_t rem_now(void)
{
    // Only loads the stored value, so calls between two stores return the same second, and short
    // intervals measured with it are coarse.
    return g_clock.load();
}

void rem_set_now(time_t now)
{
    // Stores whatever it is given, including an earlier time, so the clock is not guaranteed to
    // move forward.
    g_clock.store(now);
}
