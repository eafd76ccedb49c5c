#include <portald/config_dump.h>

#include <cjson/cJSON.h>

#include <config/mconf_config.h>
#include <portald/settings.h>
#include <shared/debug_op.h>

namespace
{
cJSON* wrapSection(const char* name)
{
    cJSON* section = w_mconf_get_section(name);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, name, section != nullptr ? section : cJSON_CreateObject());
    return root;
}
} // namespace

cJSON* portald_getconfig_remote(void)
{
    return wrapSection("remote");
}

cJSON* portald_getconfig_global(void)
{
    return wrapSection("global");
}

cJSON* portald_getconfig_internal(void)
{
    const portald_options_t& o = portald_options;
    const struct
    {
        const char* name;
        int value;
    } fields[] = {
        {"recv_counter_flush", o.recv_counter_flush},
        {"comp_average_printout", o.comp_average_printout},
        {"verify_msg_id", o.verify_msg_id},
        {"recv_timeout", o.recv_timeout},
        {"pass_empty_keyfile", o.pass_empty_keyfile},
        {"sender_pool", o.sender_pool},
        {"request_pool", o.request_pool},
        {"request_rto_sec", o.request_rto_sec},
        {"request_rto_msec", o.request_rto_msec},
        {"max_attempts", o.max_attempts},
        {"request_timeout", o.request_timeout},
        {"response_timeout", o.response_timeout},
        {"shared_reload", o.shared_reload},
        {"disk_storage", o.disk_storage},
        {"rlimit_nofile", o.rlimit_nofile},
        {"merge_shared", o.merge_shared},
        {"receive_chunk", o.receive_chunk},
        {"send_chunk", o.send_chunk},
        {"buffer_relax", o.buffer_relax},
        {"send_buffer_size", o.send_buffer_size},
        {"send_timeout_to_retry", o.send_timeout_to_retry},
        {"tcp_keepidle", o.tcp_keepidle},
        {"tcp_keepintvl", o.tcp_keepintvl},
        {"tcp_keepcnt", o.tcp_keepcnt},
        {"debug", log_get_debug_level()},
        {"worker_pool", o.worker_pool},
        {"control_msg_queue_size", o.control_msg_queue_size},
        {"keyupdate_interval", o.keyupdate_interval},
        {"batch_events_capacity", o.batch_events_capacity},
        {"batch_events_per_agent_capacity", o.batch_events_per_agent_capacity},
        {"queue_max_bytes", o.queue_max_bytes},
        {"batch_events_max_bytes", o.batch_events_max_bytes},
        {"enrich_cache_expire_time", o.enrich_cache_expire_time},
        {"legacy_task_polling_interval", o.legacy_task_polling_interval},
        {"unauthenticated_timeout", o.unauthenticated_timeout},
        {"unauthenticated_max", o.unauthenticated_max},
    };
    cJSON* root = cJSON_CreateObject();
    cJSON* portald = cJSON_AddObjectToObject(cJSON_AddObjectToObject(root, "internal"), "portald");
    for (const auto& field : fields)
    {
        cJSON_AddNumberToObject(portald, field.name, field.value);
    }
    return root;
}
