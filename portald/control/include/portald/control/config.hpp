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
/// Every number is above 0: buildControlConfig keeps the default for a record's 0 or less.
struct Config
{
    std::string clusterName;          ///< answered to a start-up as "cluster"."name"; empty: none set
    bool workerNode {false};          ///< a worker node's database writes ask for the master's sync
    std::string managerVersion;       ///< as "v5.0.0"; a newer agent is refused unless allowHigherVersions
    bool allowHigherVersions {false}; ///< true: an agent newer than the manager is accepted
    nlohmann::json limits; ///< null when the record's text is empty or not one JSON document
    std::string kdbSocketPath {KELTO_KDB_SOCK};         ///< the database daemon's socket; tests point it elsewhere
    std::string taskSocketPath {KELTO_TASK_HTTP_SOCK};  ///< the job registry's HTTP socket
    std::string sharedDir {KELTO_SHARED_DIR};           ///< <group>/merged.mg of single groups
    std::string multigroupsDir {KELTO_MULTIGROUPS_DIR}; ///< merged.mg of group lists, by the list's digest
    std::uint32_t kdbRequestConnections {4};  ///< kdb.sock connections, one client thread and request in flight each
    std::uint32_t kdbRoundtripDeadlineMs {5000}; ///< ms from queueing to answer; later the request is a Timeout
    std::uint32_t kdbMaxQueueSize {10000};    ///< database requests waiting; one more is refused QueueFull
    std::uint32_t groupsRefreshIntervalSec {1}; ///< s an agent's groups, and the membership generation, stay current
    std::uint32_t taskConcurrency {4};        ///< job-registry client threads, one HTTP client each
    std::uint32_t taskDeadlineMs {2000};      ///< ms for a fetch's write and for its answer; past it: no task
    std::uint32_t taskMaxQueueSize {10000};   ///< task fetches waiting; one more is refused QueueFull
    std::uint32_t keepaliveThrottleSec {60};  ///< s at least between one agent's keep-alive writes; new host info goes at once
    std::uint32_t registryMaxAgeSec {21600};  ///< s of silence after which an agent leaves the registry
    /// The CA-bundle generation the listener publishes, or nothing; set by the module facade.
    std::function<std::optional<std::int64_t>()> caGenerationProvider;
};

/// Reads only the record and never fails: a non-positive integer keeps its default.
Config buildControlConfig(const portald_module_config_t& record);

} // namespace portald::control
