// Builds the control plane's settings from the module's configuration record.
#include <portald/control/config.hpp>

#include <cstring>

namespace portald::control
{
namespace
{
// Starts from the defaults in Config and overlays the record's values: texts and flags are copied,
// integers count only when positive, and limits only when they parse. Settings not assigned here,
// such as the socket paths and the registry's maximum age, keep their defaults.
template<std::size_t N>
std::string fieldText(const char (&field)[N])
{
    // The bound N lets a field filled to its last byte, without a terminator, be read whole and no
    // further.
    return std::string(field, strnlen(field, N));
}

void takePositive(std::int32_t value, std::uint32_t& field)
{
    // Checked before the cast, which would turn -1 into 4294967295.
    if (value > 0)
    {
        field = static_cast<std::uint32_t>(value);
    }
}
} // namespace

Config buildControlConfig(const portald_module_config_t& record)
{
    Config config;
    config.clusterName = fieldText(record.cluster_name);
    config.workerNode = record.cluster_worker;
    config.managerVersion = fieldText(record.manager_version);
    config.allowHigherVersions = record.allow_higher_versions;

    takePositive(record.control_groups_refresh_interval, config.groupsRefreshIntervalSec);
    takePositive(record.control_kdb_request_connections, config.kdbRequestConnections);
    takePositive(record.control_kdb_roundtrip_deadline, config.kdbRoundtripDeadlineMs);
    takePositive(record.control_kdb_max_queue_size, config.kdbMaxQueueSize);
    takePositive(record.control_tm_concurrency, config.taskConcurrency);
    takePositive(record.control_tm_deadline, config.taskDeadlineMs);
    takePositive(record.control_tm_max_queue_size, config.taskMaxQueueSize);
    takePositive(record.control_keepalive_throttle, config.keepaliveThrottleSec);

    const auto limits = fieldText(record.agent_limits);
    if (!limits.empty())
    {
        config.limits = nlohmann::json::parse(limits, nullptr, false, false);
        // With exceptions off, a failed parse yields a discarded value; storing null leaves users
        // one form of "no limits".
        if (config.limits.is_discarded())
        {
            config.limits = nullptr;
        }
    }
    return config;
}

} // namespace portald::control
