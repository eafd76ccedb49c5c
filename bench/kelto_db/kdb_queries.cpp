// kdb.sock requests per second on a real global database, served by the
// daemon's own accept loop and workers, with 1 to 8 client connections.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <kelto_db/kdb_daemon.h>
#include <kelto_db/kdb_db.h>
#include <kelto_db/kdb_protocol.h>
#include <shared/notify_op.h>
#include <tv_net/tv_net.h>

namespace
{
// Measures request throughput of a database daemon that runs inside the benchmark process, on a
// Unix socket and a fresh database in a temporary directory. The first benchmark to run sets up
// the database, the socket and the server threads, and later ones reuse them. The benchmarks share
// one request loop and differ in the command text they pass to it.
constexpr int kAgents = 1000;

struct Server
{
    kdb_server_t server {};
    pthread_t dealer {};
    pthread_t workers[8] {};

    Server()
    {
        char pattern[] = "/tmp/kdb-bench-XXXXXX";
        const char* home = mkdtemp(pattern);
        // The paths used below are relative, so the process moves into the new directory before it
        // creates or opens anything.
        if (!home || chdir(home) != 0)
        {
            abort();
        }
        std::filesystem::create_directories("queue/db");
        std::filesystem::create_directories("queue/sockets");
        kdb_pool_init();
        char answer[KDB_ANSWER_SIZE];
        // The recursion adds x+1 while x is below 1000, so it yields ids 1 to 1000 with names a1
        // to a1000.
        std::string fill = "global sql WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x < "
                           + std::to_string(kAgents) + ") INSERT INTO agent (id, name, date_add) SELECT x, 'a' || x, 1 FROM n";
        kdb_parse(fill.data(), answer, -1);
        server.notify = wnotify_init(1);
        if (kdb_server_bind(&server, KDB_SOCK_PATH) < 0)
        {
            abort();
        }
        // Threads start last, when the table is filled and the socket is bound.
        pthread_create(&dealer, nullptr, run_dealer, &server);
        for (pthread_t& worker : workers)
        {
            pthread_create(&worker, nullptr, run_worker, &server);
        }
    }
};

Server& server()
{
    // A function-local static is built once even if several benchmark threads arrive together: the
    // others wait until it is ready.
    static Server instance;
    return instance;
}

// New agents get ids above the prepared ones, unique across threads and runs.
std::atomic<int> g_next_agent {kAgents + 1};

void serve(benchmark::State& state, const char* command)
{
    server();
    const int sock = TV_ConnectUnixDomain(KDB_SOCK_PATH, SOCK_STREAM, 65536);
    char buffer[65537];
    // Threads start 100 ids apart, thread 0 at 1 and thread 7 at 701, so they do not begin on the
    // same agent.
    int id = static_cast<int>(state.thread_index()) * 100 + 1;
    for (auto _ : state)
    {
        std::string request = std::string(command);
        // The command text decides what is appended: a JSON object for keep-alives and inserts,
        // the bare id for the rest.
        if (request.find("keepalive") != std::string::npos)
        {
            request += "{\"id\":" + std::to_string(id) + ",\"connection_status\":\"active\",\"sync_status\":\"synced\"}";
        }
        else if (request.find("insert-agent") != std::string::npos)
        {
            const std::string agent = std::to_string(g_next_agent++);
            request += "{\"id\":" + agent + ",\"name\":\"n" + agent + "\",\"date_add\":1,\"internal_key\":\""
                       + std::string(64, 'a') + "\"}";
        }
        else
        {
            request += std::to_string(id);
        }
        TV_SendSecureTCP(sock, static_cast<uint32_t>(request.size()), request.data());
        // A closed connection, a receive error or an answer not starting with 'o' ends this
        // thread's run.
        if (TV_RecvSecureTCP(sock, buffer, 65536) <= 0 || buffer[0] != 'o')
        {
            state.SkipWithError("request failed");
            break;
        }
        // Cycles through 1 to 1000: 999 gives 1000, and 1000 gives 1 again.
        id = id % kAgents + 1;
    }
    state.SetItemsProcessed(state.iterations());
    close(sock);
}

void BM_UpdateKeepalive(benchmark::State& state)
{
    serve(state, "global update-keepalive ");
}

void BM_GetAgentInfo(benchmark::State& state)
{
    serve(state, "global get-agent-info ");
}

// What each keep-alive asked when its agent's groups were older than the refresh interval.
void BM_SelectAgentGroup(benchmark::State& state)
{
    serve(state, "global select-agent-group ");
}

// What replaces it: once per refresh interval for all agents.
void BM_MembershipGeneration(benchmark::State& state)
{
    serve(state, "global get-membership-generation ");
}

void BM_InsertAgent(benchmark::State& state)
{
    serve(state, "global insert-agent ");
}
} // namespace

// Wall time is used because the requests are handled on the server's threads, not the client's.
BENCHMARK(BM_UpdateKeepalive)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_GetAgentInfo)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_SelectAgentGroup)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_MembershipGeneration)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_InsertAgent)->ThreadRange(1, 8)->UseRealTime();

BENCHMARK_MAIN();
