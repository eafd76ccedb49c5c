// Local adds through the auth.sock dispatcher on the master: checks, key
// creation, the identity journal on disk and the writer thread running against
// a database daemon that accepts everything; each add is answered once
// client.keys holds it, so the rate is that of durable answers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include <shared/debug_op.h>
#include <testkit/fakeKeltoDb.hpp>
#include <tv_crypto/keystore.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/basics/paths.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/local_socket/local_server.h>
#include <tv_enroll/writer/purge_journal.h>

namespace
{
// A master's home in a temporary directory with the writer thread running
// against the accepting database; every add is answered by local_dispatch.
class WriterHome
{
public:
    WriterHome()
    {
        char templ[] = "/tmp/bench_local_add.XXXXXX";
        m_home = mkdtemp(templ);
        m_old = std::filesystem::current_path();
        std::filesystem::current_path(m_home);
        std::filesystem::create_directories("queue/enrolld");
        std::filesystem::create_directories("queue/sockets");
        std::filesystem::create_directories("logs");
        TEST_TV_SetKeysFile((m_home / "client.keys").c_str());
        TV_PassEmptyKeyfile();
        TV_ReadKeys(&enrolld_keys, KEYS_RAW, 1);
        enrolld_hand_in_parts();
        enrolld_cfg = {};
        enrolld_cfg.kdb_timeout = 1;
        enrolld_cfg.force = {1, 1, 1, 3600, 3600};
        enrolld_running = 1;
        enrolld_writer_reset();
        // Answers wait for client.keys, as in the daemon.
        enrolld_writer_open();
        // A database that takes everything: a listing finds no agent, every command succeeds.
        m_database = std::make_unique<testkit::FakeKeltoDb>(
            ENROLLD_KDB_SOCK, [](const std::string& query) -> std::optional<std::string>
            { return std::string(query.rfind("global get-all-agents", 0) == 0 ? "ok []" : "ok"); });
        pthread_create(&m_writer, nullptr, run_writer, nullptr);
    }

    ~WriterHome()
    {
        enrolld_running = 0;
        enrolld_keys_lock_take();
        pthread_cond_signal(&enrolld_writer_cond);
        enrolld_keys_lock_release();
        pthread_join(m_writer, nullptr);
        m_database.reset();
        TEST_identity_journal_discard();
        purge_journal_discard();
        TV_FreeKeys(&enrolld_keys);
        enrolld_keys = {};
        std::filesystem::current_path(m_old);
        std::filesystem::remove_all(m_home);
    }

    // One add of a new name; false (with the answer) when it was refused.
    static bool add(long n, std::string& refusal)
    {
        const std::string request =
            R"({"function":"add","arguments":{"name":"agent-)" + std::to_string(n) + R"(","ip":"any"}})";
        char* answer = local_dispatch(request.c_str());
        const bool added = strncmp(answer, "{\"error\":0", 10) == 0;
        if (!added)
        {
            refusal = answer;
        }
        free(answer);
        return added;
    }

private:
    std::filesystem::path m_home;
    std::filesystem::path m_old;
    std::unique_ptr<testkit::FakeKeltoDb> m_database;
    pthread_t m_writer {};
};

// Clients of auth.sock adding at the same time, as the agent listener's
// connection threads do: the rate of answered enrollments.
std::unique_ptr<WriterHome> g_shared;
std::atomic<long> g_next {0};

void BM_LocalAdd(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        g_shared = std::make_unique<WriterHome>();
        g_next = 0;
    }
    std::string refusal;
    for (auto _ : state)
    {
        if (!WriterHome::add(g_next++, refusal))
        {
            state.SkipWithError(refusal.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
    {
        g_shared.reset();
    }
}
} // namespace

BENCHMARK(BM_LocalAdd)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LocalAdd)->Iterations(500)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LocalAdd)->Iterations(100)->Threads(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
