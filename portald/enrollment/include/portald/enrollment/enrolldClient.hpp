// EnrolldClient of enrolldClient.cpp, used by the enrollment endpoint.
#pragma once
// The client of the enrollment daemon's socket that the enrollment endpoint
// hands each accepted enrollment to.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <portald/enrollment/reenrollCredential.hpp>

namespace portald::enrollment
{

/// The request never reached the enrollment daemon.
constexpr std::int32_t kEnrolldUnavailableErrorCode = -1;
/// The request was sent (or may have been) and no usable answer came back.
constexpr std::int32_t kEnrolldOutcomeUnknownErrorCode = -2;

/// The daemon's "add" command; optional members are sent only when set.
struct EnrolldAddRequest
{
    std::string name;
    std::string ip;
    std::optional<std::string> groups;
    std::optional<std::string> keyHash;
    std::optional<std::string> tokenId;
    std::optional<ReenrollCredential> reenroll;
    std::optional<std::string> source;
};

struct EnrolldResult
{
    std::int32_t code {kEnrolldUnavailableErrorCode};
    std::string message;
    std::string id;
    std::string name;
    std::string ip;
    std::string key;
    std::string reenrollSecret;
    /// reenrollKey: the key of the secret a rotation replaced, while its answer is kept.
    std::string previousKey;
};

struct EnrolldQueueDiagnostics
{
    std::uint64_t depth {0};
    std::uint64_t capacity {0};
    std::uint64_t rejectedTotal {0};
};

/// Carries enrollments to the enrollment daemon's socket through a bounded
/// queue and a pool of workers, one connection per request, no retries.
/// Every request's callback runs exactly once.
class EnrolldClient
{
public:
    using Callback = std::function<void(EnrolldResult)>;

    /// 0 gives 2000 ms, 256 requests and 8 workers; the response timeout
    /// goes through resolveResponseTimeoutMs.
    EnrolldClient(std::string socketPath,
                  bool workerNode,
                  std::uint32_t connectTimeoutMs,
                  std::uint32_t responseTimeoutMs,
                  std::uint32_t maxQueueSize,
                  std::uint32_t workerThreads);
    ~EnrolldClient();
    EnrolldClient(const EnrolldClient&) = delete;
    EnrolldClient& operator=(const EnrolldClient&) = delete;

    /// The configured value, else 15000 on a cluster worker node, else 5000.
    static std::uint32_t resolveResponseTimeoutMs(std::uint32_t configured, bool workerNode);

    /// Never waits for the daemon; a refusal calls back before returning.
    /// Throws (and calls nothing) when a text is not valid UTF-8.
    void addAgent(EnrolldAddRequest request, Callback callback);

    /// The key the agent's re-enrollment bearers are signed with, in the
    /// result's key (64 hex digits); queued and answered as addAgent is.
    void reenrollKey(const std::string& agentId, Callback callback);

    /// Finishes the running exchanges, then answers what is still queued.
    void stop();

    EnrolldQueueDiagnostics queueDiagnostics() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace portald::enrollment
