// KeltoDBClient of keltoDBClient.cpp, used by the control handler.
#pragma once
// The control plane's client of the database daemon: agent status, keep-alives,
// groups and the membership generation.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <socket_vocabulary/kdb_vocabulary.h>
#include <nlohmann/json.hpp>

#include <portald/control/controlMetrics.hpp>
#include <portald/control/socketError.hpp>

namespace portald::control
{

/// Database status codes sent as "status_code"; 2 is not used here.
enum class AgentStatusCode : std::int32_t
{
    Accepted = 0,
    InvalidVersion = 1,
    Shutdown = 3,
};

/// Host description of a keep-alive; `hostname` is not sent to the database daemon.
struct HostInfo
{
    std::string hostname;
    std::string architecture;
    std::string ip;
    std::string osName;
    std::string osVersion;
    std::string osPlatform;
    std::string osType;
};

/// Client of the database daemon's text protocol over size-header frames: each worker has one
/// connection and one request in flight; every request is answered exactly once. A request whose
/// connection is lost before its answer is sent again until its deadline; a change carries a
/// request id, the same on every resend, so that the daemon runs it once.
class KeltoDBClient
{
public:
    using QueryCallback = std::function<void(SocketError, const std::string&)>;
    using StatusCallback = std::function<void(SocketError)>;
    using GroupsCallback = std::function<void(SocketError, std::vector<std::string>)>;
    using GenerationCallback = std::function<void(SocketError, std::uint64_t)>;

    KeltoDBClient(const std::string& socketPath,
                  unsigned connections,
                  unsigned roundtripDeadlineMs,
                  unsigned maxQueueSize,
                  ControlMetrics& metrics);
    ~KeltoDBClient();

    KeltoDBClient(const KeltoDBClient&) = delete;
    KeltoDBClient& operator=(const KeltoDBClient&) = delete;

    /// Ends the workers and answers every queued request `Stopped`, as do later calls. Joins
    /// threads: not to be called from a completion callback of this client.
    void stop();

    /// Sends the text as it is, without a request id: a change goes through globalQuery.
    void query(const std::string& command, QueryCallback callback);
    void globalQuery(const kdb_vocabulary::Word& word, const nlohmann::json& payload, StatusCallback callback);
    void getAgentGroups(std::uint32_t agentId, GroupsCallback callback);
    /// The daemon's membership generation: it moves on every change of groups or memberships.
    /// `InvalidResponse` when the daemon answers anything but "ok" and a decimal number (a
    /// daemon that does not know the command refuses it).
    void getMembershipGeneration(GenerationCallback callback);
    void updateKeepalive(std::uint32_t agentId,
                         const std::string& connectionStatus,
                         const std::string& syncStatus,
                         StatusCallback callback);
    void updateConnectionStatus(std::uint32_t agentId,
                                AgentStatusCode code,
                                const std::string& connectionStatus,
                                const std::string& syncStatus,
                                StatusCallback callback);
    void updateStatusCode(std::uint32_t agentId,
                          AgentStatusCode code,
                          const std::string& version,
                          const std::string& connectionStatus,
                          const std::string& syncStatus,
                          StatusCallback callback);
    void updateAgentData(std::uint32_t agentId,
                         const std::string& version,
                         const std::string& connectionStatus,
                         const std::string& syncStatus,
                         const HostInfo* host,
                         StatusCallback callback);

    /// "ok" alone or followed by a blank.
    static bool isOk(const std::string& answer);
    /// The text after "ok "; empty for "ok", "ok " and anything else.
    static std::string getPayload(const std::string& answer);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace portald::control
