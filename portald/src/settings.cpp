#include <portald/settings.h>

#include <atomic>
#include <cstring>

#include <unistd.h>

#include <shared/validate_op.h>

portald_options_t portald_options {};
remote_config_t portald_remote {};
int portald_tcp_socket = -1;
int portald_udp_socket = -1;
int portald_worker_node = 0;
char* portald_cluster_name = nullptr;
char* portald_node_name = nullptr;
time_t portald_start_time = 0;

namespace
{
std::atomic<time_t> g_clock {0};

int option(const char* name, int min, int max, int def)
{
    return getDefine_Int_default("portald", name, min, max, def);
}
} // namespace

void portald_read_options(void)
{
    portald_options_t& o = portald_options;
    o.receive_chunk = option("receive_chunk", 1024, 16384, 4096);
    o.send_chunk = option("send_chunk", 512, 16384, 4096);
    o.buffer_relax = option("buffer_relax", 0, 2, 1);
    o.send_buffer_size = option("send_buffer_size", 65536, 1048576, 131072);
    o.send_timeout_to_retry = option("send_timeout_to_retry", 1, 60, 1);
    o.recv_timeout = option("recv_timeout", 1, 60, 1);
    o.tcp_keepidle = option("tcp_keepidle", 1, 7200, 30);
    o.tcp_keepintvl = option("tcp_keepintvl", 1, 100, 10);
    o.tcp_keepcnt = option("tcp_keepcnt", 1, 50, 3);
    o.worker_pool = option("worker_pool", 1, 16, 4);
    o.merge_shared = option("merge_shared", 0, 1, 1);
    o.pass_empty_keyfile = option("pass_empty_keyfile", 0, 1, 1);
    o.control_msg_queue_size = option("control_msg_queue_size", 4096, 1048576, 16384);
    o.keyupdate_interval = option("keyupdate_interval", 1, 3600, 10);
    o.rlimit_nofile = option("rlimit_nofile", 1024, 1048576, 65536);
    o.sender_pool = option("sender_pool", 1, 64, 8);
    o.request_pool = option("request_pool", 1, 4096, 1024);
    o.request_timeout = option("request_timeout", 1, 600, 10);
    o.response_timeout = option("response_timeout", 1, 3600, 60);
    o.request_rto_sec = option("request_rto_sec", 0, 60, 1);
    o.request_rto_msec = option("request_rto_msec", 0, 999, 0);
    o.max_attempts = option("max_attempts", 1, 16, 4);
    o.shared_reload = option("shared_reload", 1, 18000, 10);
    o.disk_storage = option("disk_storage", 0, 1, 0);
    o.verify_msg_id = option("verify_msg_id", 0, 1, 0);
    o.recv_counter_flush = option("recv_counter_flush", 10, 999999, 128);
    o.comp_average_printout = option("comp_average_printout", 10, 999999, 19999);
    o.batch_events_capacity = option("batch_events_capacity", 0, 1048576, 131072);
    o.batch_events_per_agent_capacity = option("batch_events_per_agent_capacity", 0, 1048576, 131072);
    o.queue_max_bytes = option("queue_max_bytes", 0, 2147483647, 67108864);
    o.batch_events_max_bytes = option("batch_events_max_bytes", 0, 2147483647, 33554432);
    o.enrich_cache_expire_time = option("enrich_cache_expire_time", 60, 86400, 300);
    o.legacy_task_polling_interval = option("legacy_task_polling_interval", 300, 86400, 900);
    o.unauthenticated_timeout = option("unauthenticated_timeout", 10, 3600, 60);
    o.unauthenticated_max = option("unauthenticated_max", 64, 1048576, 16384);
    o.debug = option("debug", 0, 2, 0);
}

void portald_remote_defaults(remote_config_t* remote)
{
    memset(remote, 0, sizeof(*remote));
    remote->legacy_enabled = 0;
    remote->allow_higher_versions = 0;
    remote->ca_delivery = 1;
    remote->port = 0;
    remote->queue_size = 131072;
    remote->rids_closing_time = 300;
    remote->connection_overtake_time = 60;
    remote->verification_mode = -1;
    remote->enroll_rate_limit = -1;
    remote->cacerts_rate_limit = -1;
    remote->agents_disconnection_time = 900;
}

time_t rem_now(void)
{
    return g_clock.load();
}

void rem_set_now(time_t now)
{
    g_clock.store(now);
}

void* rem_clock_thread(void*)
{
    for (;;)
    {
        g_clock.store(time(nullptr));
        sleep(1);
    }
    return nullptr;
}
