// makeLocalConfig, the maintenance settings of the host's record with the module's defaults.
#include <job_registry/localHandlers.hpp>


namespace job_registry::handlers
{

// Turns the host's raw settings into the values the maintenance handlers use. Most fields replace
// anything below 1 with a default, while those that can be switched off take a negative as 0 and 0
// as the default.
LocalConfig makeLocalConfig(const job_registry_config_t& config)
{
    LocalConfig local;
    local.agentsDisconnectionTime = config.agents_disconnection_time < 1 ? 900 : config.agents_disconnection_time;
    // Copied unchanged, since DeleteOldAgentsHandler treats 0 and below as switched off.
    local.deleteOldAgents = config.manager_task_delete_old_agents;
    local.monitorAgents = config.manager_task_monitor_agents != 0;
    // So -1 gives 0, which turns off the per-agent lookups, 0 gives 200 and 50 stays 50.
    local.disconnectLogMax = config.manager_task_disconnect_log_max < 0    ? 0
                             : config.manager_task_disconnect_log_max == 0 ? 200
                                                                           : config.manager_task_disconnect_log_max;
    local.disconnectLogBudget = 30;
    local.logCompress = config.manager_task_log_compress != 0;
    local.logKeepDays = config.manager_task_log_keep_days < 0    ? 0
                        : config.manager_task_log_keep_days == 0 ? 31
                                                                 : config.manager_task_log_keep_days;
    local.logDailyRotations = config.manager_task_log_daily_rotations < 1 ? 12 : config.manager_task_log_daily_rotations;
    // The setting is multiplied by 1048576, so 100 becomes 104857600, and the default equals a
    // setting of 512. Widening to 64 bits comes first, as 2048 would already overflow 32.
    local.logSizeRotate = config.manager_task_log_size_rotate < 0    ? 0
                          : config.manager_task_log_size_rotate == 0 ? 536870912
                                                                     : std::int64_t {config.manager_task_log_size_rotate} * 1048576;
    local.deleteOldBatch = config.manager_task_delete_old_batch < 1 ? 200 : config.manager_task_delete_old_batch;
    local.deleteOldBudget = config.manager_task_delete_old_budget < 1 ? 30 : config.manager_task_delete_old_budget;
    local.kdbTimeout = config.manager_task_kdb_timeout < 1 ? 10 : config.manager_task_kdb_timeout;
    return local;
}

} // namespace job_registry::handlers
