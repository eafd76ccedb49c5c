// Polls of POST /v1/tasks/pending answered per second over the task socket: agents known to have nothing
// queued (answered from the pending cache) and agents whose tasks are read from the store.
#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <job_registry/sqliteTaskStore.hpp>
#include <job_registry/taskId.hpp>
#include <job_registry/udsHttpClient.hpp>
#include <tempDir.hpp>

#include "http/apiHandlers.hpp"
#include "http/httpServer.hpp"

namespace
{
using namespace job_registry;

// Measures how many pending-task polls per second an HTTP server on a Unix socket answers, with
// server and client in one process. A fixture builds a store, registry, handlers and server in a
// temporary directory, in that order because the later ones are given the earlier ones. One
// benchmark polls an agent without tasks, the other an agent whose tasks were put in the store
// before timing starts.
class TaskSocket
{
public:
    TaskSocket()
    {
        storage::SqliteTaskStore::Options options;
        options.path = (m_dir.path() / "tasks.db").string();
        m_store = std::make_unique<storage::SqliteTaskStore>(options);
        m_registry = std::make_unique<registry::TaskRegistry>(registry::RetryPolicy {8, 48, 30, 900, 5},
                                                              std::vector<registry::TaskTypeDescriptor> {});
        m_handlers = std::make_unique<http::ApiHandlers>(*m_store, *m_registry, m_cache, nullptr, nullptr, 1048576, 100);
        http::HttpServer::Options server;
        server.socketPath = socket();
        server.ioThreads = 2;
        m_server = std::make_unique<http::HttpServer>(*m_handlers, server);
        m_server->start();
    }
    // Stopping comes before members are destroyed, while the handlers and store behind the server
    // still exist.
    ~TaskSocket() { m_server->stop(); }

    std::string socket() const { return (m_dir.path() / "task-http.sock").string(); }

    // One task per poll to come, created in bulk with the store directly.
    void queue(const std::string& agent, int count)
    {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        std::vector<AgentTask> tasks;
        for (int i = 0; i < count; ++i)
        {
            // The loop number goes into the id, since agent, type and time are the same for the
            // whole batch.
            tasks.push_back({taskId::forAgentTask(std::to_string(i), agent, "upgrade", now), agent, "upgrade", "{}", now});
        }
        m_store->createAgentTasks(tasks);
    }

private:
    // Declaration order matters: destruction runs from the bottom up, so the server goes before
    // the handlers, the handlers before the cache, registry and store, and the directory last.
    TempDir m_dir;
    std::unique_ptr<storage::SqliteTaskStore> m_store;
    std::unique_ptr<registry::TaskRegistry> m_registry;
    cache::PendingCache m_cache;
    std::unique_ptr<http::ApiHandlers> m_handlers;
    std::unique_ptr<http::HttpServer> m_server;
};

void BM_PollKnownEmpty(benchmark::State& state)
{
    TaskSocket api;
    handlers::UdsHttpClient client({api.socket(), 2000, 5000, 4096});
    const std::string body = R"({"agent_id":"001"})";
    // One untimed poll first, so the timed ones come after the server has met this agent with
    // nothing queued.
    client.post("/v1/tasks/pending", body);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(client.post("/v1/tasks/pending", body));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollKnownEmpty)->UseRealTime();

void BM_PollWithTasks(benchmark::State& state)
{
    TaskSocket api;
    api.queue("002", 200000);
    handlers::UdsHttpClient client({api.socket(), 2000, 5000, 4096});
    const std::string body = R"({"agent_id":"002"})";
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(client.post("/v1/tasks/pending", body));
    }
    state.SetItemsProcessed(state.iterations());
}
// The fixed count limits use of the prepared queue: 200000 tasks over 2000 polls is 100 per poll.
BENCHMARK(BM_PollWithTasks)->UseRealTime()->Iterations(2000);

} // namespace

BENCHMARK_MAIN();
