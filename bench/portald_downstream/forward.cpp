// Forwards per second through the deferred forwarder and the Unix-socket
// client to a fake ingest on a real socket, with a bounded window of
// requests in flight as under agent load.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <metrics/manager.hpp>

#include "portald/downstream/asioUdsHttpClient.hpp"
#include "portald/downstream/deferredForwarder.hpp"
#include "portald/testsupport/fakeUdsPeer.hpp"
#include "portald/testsupport/temporaryDirectory.hpp"

namespace
{
using portald::downstream::DownstreamError;
using portald::downstream::DownstreamResponse;

// Counts answers; the benchmark waits on it to bound the requests in flight.
class Window
{
public:
    void sent()
    {
        std::unique_lock lock(m_mutex);
        ++m_inFlight;
    }
    void answered()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_inFlight;
        }
        m_changed.notify_all();
    }
    void waitBelow(long limit)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_inFlight < limit; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long m_inFlight {0};
};

class CountingResponder final : public portald::http::IHttpResponder
{
public:
    CountingResponder(Window& window, std::atomic<uint64_t>& accepted)
        : m_window(window)
        , m_accepted(accepted)
    {
    }
    void send(portald::http::HttpResponse response) override
    {
        if (response.status == 202)
        {
            m_accepted.fetch_add(1, std::memory_order_relaxed);
        }
        m_window.answered();
    }

private:
    Window& m_window;
    std::atomic<uint64_t>& m_accepted;
};

std::string batch()
{
    std::string body = "H {\"agent\":{\"id\":\"007\",\"name\":\"web-01\",\"version\":\"v5.0.0\"}}\n";
    for (int i = 0; i < 10; ++i)
    {
        body += "E {\"message\":\"Dec 19 12:00:00 web-01 sshd[4242]: Accepted publickey for deploy from 10.0.0.";
        body += std::to_string(i);
        body += " port 52044 ssh2\"}\n";
    }
    return body;
}

void BM_ForwardToIngest(benchmark::State& state)
{
    portald::testsupport::TemporaryDirectory directory("bench-forward");
    const auto socket = directory / "ingest.sock";
    portald::testsupport::FakeUdsPeer ingest(socket, kelto::uds_http::Method::POST, "/events/enriched",
                                             [](const auto&) { return portald::testsupport::FakeUdsAnswer {200, "{}"}; });
    portald::downstream::DownstreamConfig config;
    config.ioThreads = 2;
    auto client = std::make_shared<portald::downstream::AsioUdsHttpClient>(config);
    client->start();
    kelto::metrics::Manager registry;
    auto limiter = std::make_shared<portald::downstream::DeferredWorkLimiter>(128);
    auto forwarder = std::make_unique<portald::downstream::DeferredForwarder>(
        client, limiter, 2, portald::downstream::makeForwarderMetrics(registry));

    auto owner = std::make_shared<const std::string>(batch());
    auto request = std::make_shared<portald::auth::AuthenticatedRequest>();
    request->agentId = "007";
    request->payload = {owner, *owner};
    const portald::downstream::PostProcessor accepted = [](DownstreamError error, const DownstreamResponse& response)
    {
        return portald::http::HttpResponse {error == DownstreamError::none && response.status == 200 ? 202 : 503,
                                            "",
                                            {}};
    };
    Window window;
    std::atomic<uint64_t> acceptedCount {0};
    const long inFlight = state.range(0);

    for (auto _ : state)
    {
        window.waitBelow(inFlight);
        window.sent();
        portald::downstream::DownstreamTarget target;
        target.socketPath = socket;
        target.path = "/events/enriched";
        target.contentType = "application/x-ndjson";
        target.headers = {{"X-Kelto-Agent-Id", "007"}};
        target.serviceName = "engine";
        forwarder->forward(request, std::make_shared<CountingResponder>(window, acceptedCount), std::move(target),
                           accepted);
    }
    window.waitBelow(1);
    state.SetItemsProcessed(state.iterations());
    state.counters["accepted"] = static_cast<double>(acceptedCount.load());

    client->stop();
    forwarder.reset();
    client.reset();
}

BENCHMARK(BM_ForwardToIngest)->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
