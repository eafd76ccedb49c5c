// Events per second admitted and refused by the ingest endpoint while the
// production queue is at its edge: each round one batch finds room, the next
// finds the queue full, and a consumer then takes one batch's worth out.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <agentcache/agentMetadataCache.hpp>
#include <api/event/handlers.hpp>
#include <bk/rx/controllerMaker.hpp>
#include <fastmetrics/manager.hpp>
#include <fastmetrics/singletonRegistry.hpp>
#include <base/fastqueue/cqueue.hpp>
#include <base/fastqueue/stdqueue.hpp>
#include <router/orchestrator.hpp>
#include <testutils/memoryStore.hpp>

#include "fakeBuilder.hpp"

namespace
{
constexpr int CAPACITY = 131072;

const std::string HEADER = R"(H {"kelto":{"agent":{"id":"001","name":"web-01"}}})"
                           "\n";
const std::string LINE = "1:/var/log/auth.log:Dec 19 05:21:39 web-01 sshd[1234]: Accepted publickey for admin "
                         "from 192.168.1.10 port 52214 ssh2";

void BM_IngestAtQueueEdge(benchmark::State& state)
{
    // The static initialiser runs once per process, so repeated calls of this function, for each
    // argument and for calibration, register the metrics manager a single time.
    static const bool once = []
    {
        base::PtrSingleton<fastmetrics::IManager, fastmetrics::Manager>::registerInstance();
        return true;
    }();
    benchmark::DoNotOptimize(once);

    const auto events = static_cast<std::size_t>(state.range(0));
    const auto queue = std::make_shared<fastqueue::CQueue<router::IngestEvent>>(CAPACITY);
    // Only the event text counts towards an element's size; the header, shared by a whole batch,
    // is left out.
    queue->setByteLimit(0, [](const router::IngestEvent& e) { return e.event.size(); });
    const auto store = std::make_shared<testutils::MemoryStore>();
    const auto builder = std::make_shared<routertest::FakeBuilder>();
    router::Orchestrator::Options options;
    options.numThreads = 1;
    options.store = store;
    options.builder = builder;
    options.controllerMaker = std::make_shared<bk::rx::ControllerMaker>();
    options.prodQueue = queue;
    options.testQueue = std::make_shared<fastqueue::StdQueue<router::test::TestRequest>>(8192);
    options.testTimeout = 1000;
    // No worker runs: the benchmark is the consumer.
    const auto orchestrator = std::make_shared<router::Orchestrator>(options);
    // The handler reaches the queue through the orchestrator, whose prodQueue is the same object
    // held here. That is why queue->size() can show what a request admitted.
    const auto handler = api::event::handlers::pushEvent(
        orchestrator, nullptr, std::make_shared<agentcache::AgentMetadataCache>(std::chrono::seconds(300)));

    httplib::Request request;
    request.method = "POST";
    request.path = "/events/enriched";
    std::string body = HEADER;
    for (std::size_t i = 0; i < events; ++i)
    {
        body += "E " + LINE + "\n";
    }
    const auto header = std::make_shared<json::Json>("{}");
    // Fills up to the edge: with 100 events the loop stops at 130972 elements, leaving room for
    // exactly one batch of 100. It ends only if the pushes succeed.
    while (queue->size() + events < CAPACITY)
    {
        queue->tryPush(router::IngestEvent {header, LINE, 0});
    }

    // Two batches are the most one round can admit, so the bulk pop below can't write past the end
    // of this buffer.
    std::vector<router::IngestEvent> taken(2 * events);
    std::size_t admitted = 0;
    std::size_t refused = 0;
    for (auto _ : state)
    {
        const auto before = queue->size();
        for (int i = 0; i < 2; ++i)
        {
            // The handler takes the body, as the server hands each request a body of its own.
            request.body = body;
            httplib::Response response;
            handler(request, response);
            benchmark::DoNotOptimize(response.status);
        }
        // Nothing drains the queue between the two size readings, so the growth is the number
        // admitted. With 100 events and room for one batch, queued is 100 and refused grows by 2 *
        // 100 - 100 = 100.
        const auto queued = queue->size() - before;
        admitted += queued;
        refused += 2 * events - queued;
        // Takes out exactly what this round added, so the next round starts from the same edge.
        // The pop is inside the timed loop and is part of the measured cost.
        queue->tryPopBulk(taken.data(), queued);
    }
    // Both counters are totals over all rounds; kIsRate makes the library divide them by the
    // elapsed time and report events per second.
    state.counters["admitted"] = benchmark::Counter(static_cast<double>(admitted), benchmark::Counter::kIsRate);
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kIsRate);
    orchestrator->requestShutdown();
}
BENCHMARK(BM_IngestAtQueueEdge)->ArgName("events")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
