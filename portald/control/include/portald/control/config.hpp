// control::Config and its builder in config.cpp, called by the /control route installer.
#pragma once
// The control plane's settings, read from the module record by the facade and passed
// to the handler, the clients and the hash cache.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <kelto_paths/kelto_paths.h>
#include <portald/module_config/portald_module_config.h>

namespace portald::control
{

/// Settings of the control plane, built once at module start and copied into its users.
struct Config
{
    std::string clusterName;
    bool workerNode {false};
    std::string managerVersion;
    bool allowHigherVersions {false};
    nlohmann::json limits; ///< null when the record's text is empty or not one JSON document
    std::string kdbSocketPath {KELTO_KDB_SOCK};
    std::string taskSocketPath {KELTO_TASK_HTTP_SOCK};
    std::string sharedDir {KELTO_SHARED_DIR};
    std::string multigroupsDir {KELTO_MULTIGROUPS_DIR};
    std::uint32_t kdbRequestConnections {4};
    std::uint32_t kdbRoundtripDeadlineMs {5000};
    std::uint32_t kdbMaxQueueSize {10000};
    std::uint32_t groupsRefreshIntervalSec {1};
    std::uint32_t taskConcurrency {4};
    std::uint32_t taskDeadlineMs {2000};
    std::uint32_t taskMaxQueueSize {10000};
    std::uint32_t keepaliveThrottleSec {60};
    std::uint32_t registryMaxAgeSec {21600};
    /// The CA-bundle generation the listener publishes, or nothing; set by the module facade.
    std::function<std::optional<std::int64_t>()> caGenerationProvider;
};

/// Reads only the record and never fails: a non-positive integer keeps its default.
Config buildControlConfig(const portald_module_config_t& record);

} // namespace portald::control
