// POST "/stateful" sessions over the module's Unix socket, one connection per
// session as the agent-communication module sends them, through validation,
// admission and the pipeline into connectors that acknowledge at once.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <metrics/manager.hpp>
#include <uds_http_server/iUdsHttpServer.hpp>

#include <holdings_sync/syncEndpoint.hpp>

#include "discardingConnector.hpp"
#include "sessionBodies.hpp"
#include "udsClient.hpp"

namespace
{
// The number of sessions one client thread sends in an iteration, one after the other.
constexpr int kSessionsPerConnection = 64;
constexpr size_t kWorkers = 4;

void sessionsOverTheSocket(benchmark::State& state)
{
    const auto connections = static_cast<int>(state.range(0));
    // The process id separates runs that overlap. The socket name is short because a Unix socket
    // address has room for only about a hundred bytes.
    const auto directory = std::filesystem::temp_directory_path() / ("stateful-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::string socketPath = (directory / "s.sock").string();

    auto manager = std::make_shared<kelto::metrics::Manager>();
    std::vector<std::shared_ptr<invsync::indexer::IIndexerConnectorSync>> connectors;
    for (size_t i = 0; i < kWorkers; ++i)
    {
        connectors.push_back(std::make_shared<synctest::DiscardingConnector>());
    }
    // Taken before the vector is moved into the pipeline, after which it can no longer be read
    // here. The endpoint thus shares its connector with the pipeline.
    auto shared = connectors.front();
    auto pipeline = std::make_shared<invsync::sync::SyncPipeline>(invsync::sync::SyncPipelineConfig {},
                                                                  std::move(connectors),
                                                                  "cluster-a",
                                                                  std::make_shared<invsync::vd::AgentInFlightRegistry>(),
                                                                  manager);
    auto server = kelto::uds_http::makeUdsHttpServer();
    // The route is added before the server starts, so no request can arrive without a handler. The
    // handler shares the pipeline and the metrics manager created above.
    server->addRoute(kelto::uds_http::Method::POST,
                     "/stateful",
                     invsync::endpoints::sync::makeHandler(
                         {pipeline,
                          shared,
                          {"cluster-a", false},
                          10,
                          {},
                          {},
                          invsync::metrics::RequestCounters::make(*manager),
                          nullptr,
                          std::make_shared<invsync::sync::AgentSessionLimiter>(2),
                          nullptr}),
                     {});
    kelto::uds_http::UdsHttpServerConfig config;
    // The directory of this path must exist by the time the server starts.
    config.socketPath = socketPath;
    config.ioThreads = 4;
    server->start(config);

    std::vector<std::string> requests;
    for (int c = 0; c < connections; ++c)
    {
        char agent[16];
        // Client 0 sends as agent 001, client 1 as 002, and so on. As each client waits for its
        // answer, no agent has two requests under way at once.
        std::snprintf(agent, sizeof agent, "%03d", c + 1);
        synctest::BodyPlan plan;
        plan.agentId = agent;
        for (int i = 0; i < 10; ++i)
        {
            plan.values.push_back(synctest::Value {.id = "pkg-" + std::to_string(i)});
        }
        // The full request text is built before the loop, so the clients spend no measured time on
        // it.
        requests.push_back(synctest::postText("/stateful", synctest::buildBody(plan), agent));
    }

    // Atomic, because all client threads may add to it at the same time.
    std::atomic<int64_t> failed {0};
    for (auto _ : state)
    {
        // Threads are started and joined inside the timed loop. That cost is part of the result,
        // spread over 64 sessions per thread.
        std::vector<std::thread> clients;
        for (int c = 0; c < connections; ++c)
        {
            // The index is captured by value, since c changes while the threads run. The
            // references stay valid because the threads are joined within the iteration.
            clients.emplace_back(
                [&, c]
                {
                    for (int i = 0; i < kSessionsPerConnection; ++i)
                    {
                        // Any other status is counted and the client goes on. The reported rate
                        // covers failed sessions too, so it has to be read together with the
                        // failed counter.
                        if (synctest::statusOf(synctest::exchange(socketPath, requests[c])) != 200)
                        {
                            ++failed;
                        }
                    }
                });
        }
        for (auto& client : clients)
        {
            // A std::thread that is destroyed before it is joined ends the program. The join also
            // makes the iteration last until the last answer.
            client.join();
        }
    }
    // With 8 connections, one iteration is 8 * 64 = 512 sessions.
    state.SetItemsProcessed(state.iterations() * connections * kSessionsPerConnection);
    state.counters["failed"] = static_cast<double>(failed.load());
    // The server stops first, so that no handler passes new sessions to a pipeline that is
    // shutting down. The directory goes last, when the socket is no longer in use.
    server->stop();
    pipeline->stop();
    std::filesystem::remove_all(directory);
}

} // namespace

// Measured in wall time, as the main thread mostly waits in join and its own CPU time says little
// about the work.
BENCHMARK(sessionsOverTheSocket)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
