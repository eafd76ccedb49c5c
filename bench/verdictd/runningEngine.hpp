// RunningEngine, the built engine started standalone for the benchmarks, and what they read of it.
#pragma once
// The built engine as the engine benchmarks run it: in standalone mode in a
// temporary home, with the given content loaded through its API socket, its
// indexer one that answers every bulk at once; and what they read of it: the
// lines of its file output, its CPU time and its peak memory from /proc.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "engineHome.hpp"
#include "engineProcess.hpp"
#include "instantIndexer.hpp"
#include "lineCount.hpp"
#include "processStats.hpp"
#include "socketClient.hpp"
#include "temp_dir.hpp"

namespace verdictd::bench
{
// When the documents stopped arriving: once the file output holds `expected`
// lines and the indexer (when there is one) `expectedIndexed` documents, or
// nothing moved for `stall` (events were lost). `out` follows the smaller of
// the two counts (the file's alone when no document is expected or
// `outFollowsFile`), `fileDone` (when given) the time the file alone was complete.
inline std::chrono::steady_clock::time_point awaitDocuments(LineCounter& file,
                                                            uint64_t expected,
                                                            const InstantIndexer* indexer,
                                                            uint64_t expectedIndexed,
                                                            std::chrono::steady_clock::duration stall,
                                                            std::atomic<uint64_t>& out,
                                                            std::optional<std::chrono::steady_clock::time_point>* fileDone,
                                                            bool outFollowsFile = false)
{
    using Clock = std::chrono::steady_clock;
    auto progress = Clock::now();
    const auto documents = [indexer] { return indexer != nullptr ? indexer->documents() : 0; };
    for (uint64_t seen = 0; file.lines() < expected || documents() < expectedIndexed;)
    {
        const auto lines = file.lines();
        const auto indexed = documents();
        if (fileDone != nullptr && !*fileDone && lines >= expected)
        {
            *fileDone = Clock::now();
        }
        out = expectedIndexed == 0 || outFollowsFile ? lines : std::min(lines, indexed);
        if (lines + indexed != seen)
        {
            seen = lines + indexed;
            progress = Clock::now();
        }
        else if (Clock::now() - progress > stall)
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return progress;
}

// The engine with `workers` router workers (0: one per CPU it may run on),
// on the CPUs of `cpus` (a taskset list; empty: any) and with `content` loaded;
// its indexer is the instant one, or, when not `indexerReachable`, an address
// where nothing listens. KELTO_BENCH_ENGINE names another engine program than
// the built one.
class RunningEngine
{
public:
    RunningEngine(long workers, const std::string& cpus, const std::string& content, bool indexerReachable = true)
        : m_home(m_dir.path() / "home")
    {
        namespace fs = std::filesystem;
        verdictd::test::prepareEngineHome(m_home);
        fs::create_directories(m_home / "data/store/schema/engine-schema");
        fs::copy_file(KELTO_SCHEMA_FILE, m_home / "data/store/schema/engine-schema/0");
        fs::copy(fs::path(KELTO_MAIN_DATA_DIR) / "outputs", m_home / "etc/outputs", fs::copy_options::recursive);

        verdictd::test::Launch launch;
        // Another build of the engine, to compare two of them on the same machine.
        if (const char* program = std::getenv("KELTO_BENCH_ENGINE"); program != nullptr && *program != '\0')
        {
            launch.program = program;
        }
        launch.arguments = {"-f"};
        if (!cpus.empty())
        {
            launch.arguments = {"-c", cpus, launch.program, "-f"};
            launch.program = "/usr/bin/taskset";
        }
        launch.workingDirectory = m_home;
        launch.environment = {{"KELTO_ENGINE_STANDALONE", "true"},
                              {"KELTO_STANDALONE_LOG_LEVEL", "warning"},
                              {"KELTO_INDEXER_HOSTS", indexerReachable ? m_indexer.url() : "http://127.0.0.1:9"},
                              {"KELTO_GEO_SYNC_INTERVAL", "0"},
                              {"KELTO_IOC_SYNC_INTERVAL", "0"},
                              {"KELTO_CMSYNC_INDEXER_CONNECTOR_MAX_RETRIES", "1"},
                              {"KELTO_REMOTE_CONF_INDEXER_CONNECTOR_MAX_RETRIES", "1"},
                              // The last partial bulk leaves after a second instead of twenty.
                              {"KELTO_INDEXER_FLUSH_INTERVAL", "1"},
                              {"KELTO_ORCHESTRATOR_THREADS", std::to_string(workers)}};
        m_launch = launch;
        awaitStart();
        const auto contentFile = m_dir.path() / "content.json";
        std::ofstream(contentFile) << content;
        const auto load = "KELTO_DEFAULT_CONTENT=" + verdictd::test::shellQuoted(contentFile.string()) + " sh "
                          + verdictd::test::shellQuoted(KELTO_SOURCE_DIR "/scripts/load-default-content.sh") + " "
                          + verdictd::test::shellQuoted(m_home.string()) + " > /dev/null";
        const auto loadStart = std::chrono::steady_clock::now();
        if (std::system(load.c_str()) != 0)
        {
            m_failure = "the default content did not load: " + m_engine->output();
        }
        m_loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
        if (m_failure.empty())
        {
            // What the load through the API leaves once the allocator has purged its dirty pages (after 1 s).
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            m_loadedMiB = residentMiB(m_engine->pid());
            // Started again, the engine builds its routes from the stored content before it serves.
            m_engine->stop(SIGTERM);
            m_engine.reset();
            m_startSeconds = awaitStart();
        }
    }
    ~RunningEngine() { m_engine->stop(SIGTERM); }

    // Why the engine is not ready, or empty.
    const std::string& failure() const { return m_failure; }
    pid_t pid() const { return m_engine->pid(); }
    bool running() { return m_engine->running(); }
    // How long loading the content took.
    double loadSeconds() const { return m_loadSeconds; }
    // The resident memory the content's load through the API left, before the restart that builds it from the store.
    double loadedMiB() const { return m_loadedMiB; }
    // How long the engine took to start with the content in its store, until its sockets were there.
    double startSeconds() const { return m_startSeconds; }
    std::filesystem::path ingest() const { return m_home / "queue/sockets/engine-ingest-http.sock"; }
    std::filesystem::path eventsFile() const { return m_home / "logs/local-events/local-events.json"; }
    const InstantIndexer& indexer() const { return m_indexer; }

private:
    double awaitStart()
    {
        namespace fs = std::filesystem;
        const auto api = m_home / "queue/sockets/engine-api-http.sock";
        fs::remove(ingest());
        fs::remove(api);
        const auto start = std::chrono::steady_clock::now();
        m_engine.emplace(m_launch, m_dir.path());
        for (const auto deadline = start + std::chrono::seconds(30);
             !(fs::exists(ingest()) && fs::exists(api)) && std::chrono::steady_clock::now() < deadline;)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    manager_config::test::TempDir m_dir;
    std::filesystem::path m_home;
    InstantIndexer m_indexer;
    std::optional<verdictd::test::EngineProcess> m_engine;
    verdictd::test::Launch m_launch;
    std::string m_failure;
    double m_loadSeconds {0};
    double m_loadedMiB {0};
    double m_startSeconds {0};
};
} // namespace verdictd::bench
