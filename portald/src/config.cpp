// The daemon's configuration read at start: the per-agent limits,
// the internal options, the remote section and the cluster names.
#include <portald/config.h>

#include <cstdlib>

#include <cjson/cJSON.h>

#include <config/mconf_config.h>
#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/validate_op.h>

agent_limits_t portald_agent_limits {};

namespace
{
int limit(const char* section, const char* option)
{
    return getDefine_Int_default(section, option, 0, 2147483647, 30000);
}

void readLimits(agent_limits_t* limits)
{
    agent_limits_reset(limits);
    limits->fim.file_limit = limit("fim", "file_limit");
    limits->fim.registry_key_limit = limit("fim", "registry_key_limit");
    limits->fim.registry_value_limit = limit("fim", "registry_value_limit");
    agent_limits_syscollector_t& s = limits->syscollector;
    s.hotfixes_limit = limit("syscollector", "hotfixes_limit");
    s.packages_limit = limit("syscollector", "packages_limit");
    s.processes_limit = limit("syscollector", "processes_limit");
    s.ports_limit = limit("syscollector", "ports_limit");
    s.network_iface_limit = limit("syscollector", "network_iface_limit");
    s.network_protocol_limit = limit("syscollector", "network_protocol_limit");
    s.network_address_limit = limit("syscollector", "network_address_limit");
    s.hardware_limit = limit("syscollector", "hardware_limit");
    s.os_info_limit = limit("syscollector", "os_info_limit");
    s.users_limit = limit("syscollector", "users_limit");
    s.groups_limit = limit("syscollector", "groups_limit");
    s.services_limit = limit("syscollector", "services_limit");
    s.browser_extensions_limit = limit("syscollector", "browser_extensions_limit");
    limits->sca.checks_limit = limit("sca", "checks_limit");
}
} // namespace

int PortaldConfig(const char* config_path, remote_config_t* remote)
{
    readLimits(&portald_agent_limits);
    portald_remote_defaults(remote);
    portald_read_options();
    if (w_mconf_load(config_path) != 0)
    {
        return -1;
    }
    cJSON* section = w_mconf_get_section("remote");
    const int read = Read_Remote_JSON(section, remote);
    cJSON_Delete(section);
    if (read != 0)
    {
        return -1;
    }
    cJSON* global = w_mconf_get_section("global");
    const int disconnection = w_remote_json_disconnection_time(global, &remote->agents_disconnection_time);
    cJSON_Delete(global);
    if (disconnection != 0)
    {
        return -1;
    }
    if (remote->queue_size <= 0)
    {
        merror("Queue size is invalid. Review configuration.");
        return -1;
    }
    if (remote->queue_size > 262144)
    {
        mwarn("Queue size is very high. The application may run out of memory.");
    }
    const int queueBytes = portald_options.queue_max_bytes;
    const int batchBytes = portald_options.batch_events_max_bytes;
    if (queueBytes > 0 && queueBytes < 1024)
    {
        merror("portald.queue_max_bytes (%zu) is below the minimum of 1024 bytes.", static_cast<size_t>(queueBytes));
        return -1;
    }
    if (batchBytes > 0 && batchBytes < 1024)
    {
        merror("portald.batch_events_max_bytes (%zu) is below the minimum of 1024 bytes.",
               static_cast<size_t>(batchBytes));
        return -1;
    }
    free(portald_node_name);
    free(portald_cluster_name);
    portald_node_name = cluster_get_node_name();
    portald_cluster_name = cluster_get_name();
    return 1;
}
