// UdsHttpClient, the job registry's JSON poster to a consumer on a Unix socket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <job_registry/taskRegistry.hpp>

namespace job_registry::handlers
{

// A blocking HTTP/1.1 client that posts JSON to a Unix-socket consumer; keeps its connection between posts.
class UdsHttpClient
{
public:
    struct Options
    {
        std::string socketPath;
        std::int64_t connectTimeoutMs {2000};
        std::int64_t requestTimeoutMs {600000};
        // How much of an answer's body is kept; the rest is read and dropped.
        std::int64_t maxResponseBytes {4096};
    };

    // Throws std::runtime_error when no transfer handle can be made.
    explicit UdsHttpClient(Options options);
    ~UdsHttpClient();
    UdsHttpClient(UdsHttpClient&& other) noexcept;
    UdsHttpClient& operator=(UdsHttpClient&& other) noexcept;
    UdsHttpClient(const UdsHttpClient&) = delete;
    UdsHttpClient& operator=(const UdsHttpClient&) = delete;

    // One POST; transport and HTTP failures are results, never exceptions.
    registry::TransportResult post(const std::string& route, const std::string& body);

private:
    struct State;
    State* m_state {nullptr};
};

} // namespace job_registry::handlers
