// HttpHandler, the manager task handler that posts a task to a consumer's Unix-socket route.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <job_registry/iHandler.hpp>
#include <job_registry/udsHttpClient.hpp>

namespace job_registry::handlers
{

// Posts the task's payload to a consumer's route and classifies the answer; clients are pooled across runs.
class HttpHandler final : public IHandler
{
public:
    struct Options
    {
        std::string socketPath;
        std::string route;
        std::int64_t connectTimeoutMs {2000};
        std::int64_t requestTimeoutMs {600000};
        // Whether a 4xx answer (408 and 429 aside) is final unless its body says it may be retried.
        bool clientErrorsTerminal {true};
    };

    // Gives its client back to the pool when it ends.
    class Lease
    {
    public:
        Lease(HttpHandler& owner, std::unique_ptr<UdsHttpClient> client);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        UdsHttpClient& client() { return *m_client; }

    private:
        HttpHandler& m_owner;
        std::unique_ptr<UdsHttpClient> m_client;
    };

    explicit HttpHandler(Options options);

    HandlerResult run(const ClaimedTask& task, const StopToken& stop) override;
    Lease acquire();
    std::size_t TEST_pooledClients() const;

private:
    Options m_options;
    mutable std::mutex m_mutex;
    // Used as a stack: the client put back last is taken first.
    std::vector<std::unique_ptr<UdsHttpClient>> m_pool;
};

} // namespace job_registry::handlers
