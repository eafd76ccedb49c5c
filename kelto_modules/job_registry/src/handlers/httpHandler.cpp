// HttpHandler: the pooled clients and the post of a task's payload to its consumer.
#include <job_registry/httpHandler.hpp>

namespace job_registry::handlers
{

// Posts a task's payload to a route and classifies the answer. run borrows a client through a
// Lease, whose destructor puts it back in the pool, so a client serves one call at a time and the
// pool grows to the highest number of concurrent calls. The handler must outlive its leases.
HttpHandler::Lease::Lease(HttpHandler& owner, std::unique_ptr<UdsHttpClient> client)
    : m_owner(owner)
    , m_client(std::move(client))
{
}

HttpHandler::Lease::~Lease()
{
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_pool.push_back(std::move(m_client));
}

HttpHandler::HttpHandler(Options options)
    : m_options(std::move(options))
{
}

HttpHandler::Lease HttpHandler::acquire()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_pool.empty())
        {
            auto client = std::move(m_pool.back());
            m_pool.pop_back();
            // Built directly in the caller's object, so no Lease is destroyed here while the mutex
            // is held; its destructor locks the same one.
            return Lease(*this, std::move(client));
        }
    }
    // Built outside the lock: making a transfer handle can be slow.
    return Lease(*this,
                 std::make_unique<UdsHttpClient>(UdsHttpClient::Options {
                     m_options.socketPath, m_options.connectTimeoutMs, m_options.requestTimeoutMs, 4096}));
}

std::size_t HttpHandler::TEST_pooledClients() const
{
    std::lock_guard lock(m_mutex);
    return m_pool.size();
}

HandlerResult HttpHandler::run(const ClaimedTask& task, const StopToken& stop)
{
    if (stop.stopRequested())
    {
        return {Outcome::NotReady, "shutting down before the request was sent"};
    }
    auto lease = acquire();
    return registry::classifyTransportResult(lease.client().post(m_options.route, task.payload),
                                             m_options.clientErrorsTerminal);
}

} // namespace job_registry::handlers
