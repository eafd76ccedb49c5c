// ControlHandler of controlHandler.cpp, called by the control endpoint.
#pragma once
// The "/control" message handler the control endpoint calls and the facade owns; it
// drives the registry, the database daemon, the job registry and the config hashes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <portald/control/agentRegistry.hpp>
#include <portald/control/config.hpp>
#include <portald/control/controlMetrics.hpp>
#include <portald/control/hashCache.hpp>
#include <portald/control/keltoDBClient.hpp>
#include <portald/control/taskClient.hpp>
#include <portald/control/vdClient.hpp>

namespace portald::control
{

/// The answer of a "/control" message: an HTTP status and a compact JSON body.
struct HttpResponse
{
    std::int32_t status {0};
    std::string body;
};

struct StartupData
{
    std::string version;
};

struct NotifyData
{
    std::string version;
    std::optional<HostInfo> host;
    bool hostInfoInvalid {false};
};

struct ShutdownData
{
};

/// Serves the agents' start-up, keep-alive and shutdown messages; every message is answered
/// exactly once through its reply callback, from any thread, possibly after the call returned.
class ControlHandler
{
public:
    using Reply = std::function<void(const HttpResponse&)>;

    ControlHandler(std::shared_ptr<AgentRegistry> registry,
                   std::shared_ptr<KeltoDBClient> kdbClient,
                   std::shared_ptr<TaskClient> taskClient,
                   std::shared_ptr<HashCache> hashCache,
                   std::shared_ptr<common::VdClient> vdClient,
                   ControlMetrics& metrics,
                   const Config& config);
    /// Stops the database and then the task client, so no continuation outlives the handler;
    /// messages still waiting on them are answered first.
    ~ControlHandler();
    ControlHandler(const ControlHandler&) = delete;
    ControlHandler& operator=(const ControlHandler&) = delete;

    void handleStartup(std::uint32_t agentId, const StartupData& data, Reply reply);
    void handleNotify(std::uint32_t agentId, const NotifyData& data, Reply reply);
    void handleShutdown(std::uint32_t agentId, const ShutdownData& data, Reply reply);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace portald::control
