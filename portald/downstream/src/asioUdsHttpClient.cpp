// The Unix-socket HTTP client through which the module reaches its
// local services: I/O lanes, start and stop, and the hand-off of each exchange.
#include "portald/downstream/asioUdsHttpClient.hpp"

#include <atomic>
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

// One I/O context per thread: an exchange stays on the thread that runs its
// context, so its handlers never wake another thread.
struct IoLane
{
    IoLane()
        : workGuard(asio::make_work_guard(context))
    {
    }

    asio::io_context context {1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workGuard;
    std::thread thread;
};

struct AsioUdsHttpClient::State
{
    explicit State(DownstreamConfig settings)
        : config(std::move(settings))
        , lanes(config.ioThreads == 0 ? 1 : config.ioThreads)
    {
    }

    const DownstreamConfig config;
    std::vector<IoLane> lanes;
    std::atomic<std::size_t> next {0};
    bool started {false};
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
    if (m_state->started)
    {
        return;
    }
    m_state->started = true;
    for (auto& lane : m_state->lanes)
    {
        lane.thread = std::thread([&lane] { runIo(lane.context); });
    }
    Log::info(clientLogger(), "Downstream UDS client started (%zu I/O thread(s)).", KELTO_LOG_SITE, m_state->lanes.size());
}

void AsioUdsHttpClient::stop() noexcept
{
    if (!m_state->started)
    {
        return;
    }
    try
    {
        for (auto& lane : m_state->lanes)
        {
            lane.workGuard.reset();
            lane.context.stop();
        }
        for (auto& lane : m_state->lanes)
        {
            if (lane.thread.joinable())
            {
                lane.thread.join();
            }
        }
        m_state->started = false;
    }
    catch (const std::exception& e)
    {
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
    auto& lane = m_state->lanes[m_state->next.fetch_add(1, std::memory_order_relaxed) % m_state->lanes.size()];
    auto session = std::make_shared<Session>(
        lane.context, m_state->config, std::move(request), std::move(keepAlive), std::move(onDone));
    session->start();
}

} // namespace portald::downstream
