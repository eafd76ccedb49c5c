/*
 * Sends requests over one asio context that a small pool of threads runs. Each request becomes its
 * own session on that context, so its asynchronous work moves only while started threads are in
 * run(). Starting and stopping share the thread list without a lock, so those calls must not
 * overlap.
 */
#include "portald/downstream/asioUdsHttpClient.hpp"

#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "downstreamLog.hpp"
#include "session.hpp"

namespace portald::downstream
{

// Member order matters: the guard is built from the context, so the context is declared first and
// destroyed after it.
struct AsioUdsHttpClient::State
{
    explicit State(DownstreamConfig settings)
        : config(std::move(settings))
        , workGuard(asio::make_work_guard(context))
    {
    }

    const DownstreamConfig config;
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workGuard;
    std::vector<std::thread> threads;
};

namespace
{
// A handler that throws ends this run of the context, not the thread: the
// exchanges queued behind it would otherwise wait for a thread that is gone.
void runIo(asio::io_context& context)
{
    const auto logged = [](const char* format, const char* what)
    {
        Log::error(clientLogger(), format, {__FILE__, __LINE__, "operator()"}, what);
    };
    // An exception out of run() does not stop the context, so run() may be entered again without a
    // restart. It returns normally once the context is stopped or has no work left.
    while (true)
    {
        try
        {
            context.run();
            return;
        }
        catch (const std::exception& e)
        {
            logged("Downstream UDS client I/O thread ended on an unexpected exception: %s", e.what());
        }
        catch (...)
        {
            Log::error(clientLogger(),
                       "Downstream UDS client I/O thread ended on a non-standard exception.",
                       {__FILE__, __LINE__, "operator()"});
        }
    }
}
} // namespace

AsioUdsHttpClient::AsioUdsHttpClient(DownstreamConfig config)
    : m_state(std::make_unique<State>(std::move(config)))
{
}

AsioUdsHttpClient::~AsioUdsHttpClient()
{
    stop();
    // Destroying the context drops every pending exchange with its callback.
    m_state.reset();
}

void AsioUdsHttpClient::start()
{
    if (!m_state->threads.empty())
    {
        return;
    }
    // A configured 0 still gives one thread, since with none no handler would run.
    const std::size_t count = m_state->config.ioThreads == 0 ? 1 : m_state->config.ioThreads;
    m_state->threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        m_state->threads.emplace_back([this] { runIo(m_state->context); });
    }
    Log::info(clientLogger(), "Downstream UDS client started (%zu I/O thread(s)).", KELTO_LOG_SITE, count);
}

void AsioUdsHttpClient::stop() noexcept
{
    if (m_state->threads.empty())
    {
        return;
    }
    try
    {
        // Dropping the guard alone would let the threads finish all queued work first; stop()
        // makes run() return without waiting for it. What is still pending stays in the context
        // until that is destroyed.
        m_state->workGuard.reset();
        m_state->context.stop();
        for (auto& thread : m_state->threads)
        {
            if (thread.joinable())
            {
                thread.join();
            }
        }
        m_state->threads.clear();
    }
    catch (const std::exception& e)
    {
        // join() can throw, and an exception leaving a noexcept function would end the process.
        Log::error(clientLogger(), "Failure while stopping the downstream UDS client: %s.", KELTO_LOG_SITE, e.what());
    }
    catch (...)
    {
        Log::error(clientLogger(), "Non-standard exception while stopping the downstream UDS client.", KELTO_LOG_SITE);
    }
}

void AsioUdsHttpClient::sendAsync(DownstreamRequest request,
                                  std::shared_ptr<const void> keepAlive,
                                  DownstreamCompletion onDone)
{
    // This pointer is gone on return, so the session lives on only through references held by its
    // own operations.
    auto session = std::make_shared<Session>(
        m_state->context, m_state->config, std::move(request), std::move(keepAlive), std::move(onDone));
    session->start();
}

} // namespace portald::downstream
