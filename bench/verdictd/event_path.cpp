// Events per second from one ingest batch on "/events/enriched" through the
// production queue, one router worker and the shipped default policy (syslog
// and sshd decoders) to its file output, over the engine's own start-up
// wiring in a temporary home. The indexer output queues towards an indexer
// that never answers, as on a manager whose indexer is down.
//
// Reported beside the rate, as the memory each event touches: the bytes the
// process asked of the heap for each event (every thread, the indexer
// connector's included) and the bytes of each event's document in the file.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <agentcache/agentMetadataCache.hpp>
#include <api/event/handlers.hpp>
#include <cmcrud/crudService.hpp>
#include <dumper/dumper.hpp>
#include <base/fastqueue/iqueue.hpp>
#include <router/orchestrator.hpp>
#include <verdictd/stackExecutor.hpp>

#include "components.hpp"
#include "engineHome.hpp"
#include "heapBytes.hpp"
#include "lineCount.hpp"
#include "options.hpp"
#include "shippedContentBatch.hpp"
#include "standaloneLogging.hpp"

namespace
{
namespace fs = std::filesystem;
constexpr std::size_t BATCH = 5000;
constexpr const char* EVENTS_FILE = "logs/local-events/local-events.json";

std::string slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The engine's components as a standalone start makes them, with the default
// content imported and routed as the loader does.
class Engine
{
public:
    Engine()
    {
        auto pattern = (fs::temp_directory_path() / "kelto-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
        {
            std::abort();
        }
        m_home = pattern;
        m_file.emplace(m_home / EVENTS_FILE);
        verdictd::test::prepareEngineHome(m_home);
        fs::create_directories(m_home / "data/store/schema/engine-schema");
        fs::copy_file(KELTO_SCHEMA_FILE, m_home / "data/store/schema/engine-schema/0");
        fs::copy(fs::path(KELTO_MAIN_DATA_DIR) / "outputs", m_home / "etc/outputs", fs::copy_options::recursive);

        setenv("KELTO_ENGINE_STANDALONE", "true", 1);
        setenv("KELTO_STANDALONE_LOG_LEVEL", "error", 1);
        setenv("KELTO_INDEXER_HOSTS", "http://127.0.0.1:1", 1);
        setenv("KELTO_ORCHESTRATOR_THREADS", "1", 1);
        if (chdir(m_home.c_str()) != 0)
        {
            std::abort();
        }
        verdictd::startStandaloneLogging(m_exitHandlers);
        m_options = verdictd::loadOptions();
        m_components = verdictd::createComponents(*m_options, m_exitHandlers, true, "2026-01-01T00:00:00Z");

        const cm::store::NamespaceId local("local");
        m_components.crud->importNamespace(local, slurp(fs::path(KELTO_MAIN_DATA_DIR) / "default-content.json"), false,
                                           "local");
        const router::prod::EntryPost route {"local", local, 1000, std::nullopt};
        if (const auto error = m_components.orchestrator->postEntry(route))
        {
            std::fprintf(stderr, "route: %s\n", error->message.c_str());
            std::abort();
        }
        m_cache = std::make_shared<agentcache::AgentMetadataCache>(std::chrono::seconds(300));
        m_handler = api::event::handlers::pushEvent(m_components.orchestrator, m_components.dumper, m_cache);
    }

    ~Engine()
    {
        m_exitHandlers.execute();
        m_components = {};
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

    void post(const std::string& body) const
    {
        httplib::Request request;
        request.method = "POST";
        request.path = "/events/enriched";
        request.body = body;
        httplib::Response response;
        m_handler(request, response);
        if (response.status != 200)
        {
            std::abort();
        }
    }

    // The worker has taken every queued event (at most one is still running).
    void waitDrained() const
    {
        while (!m_components.queues.production->empty())
        {
            std::this_thread::yield();
        }
    }

    // The bytes of the events file once it holds `lines` lines, or 0 when it does not in time.
    uint64_t fileBytesAt(uint64_t lines)
    {
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        {
            if (m_file->lines() >= lines)
            {
                std::error_code ignored;
                return fs::file_size(m_home / EVENTS_FILE, ignored);
            }
        }
        return 0;
    }

private:
    fs::path m_home;
    std::optional<verdictd::bench::LineCounter> m_file;
    verdictd::StackExecutor m_exitHandlers;
    std::unique_ptr<conf::Conf> m_options;
    verdictd::Components m_components;
    std::shared_ptr<agentcache::AgentMetadataCache> m_cache;
    httpsrv::Handler m_handler;
};

// Made before the benchmarks run and torn down before the process-wide
// registries it uses go away at exit.
std::unique_ptr<Engine> engine;
// Events posted by every run of the benchmark on that engine.
uint64_t posted = 0;

void BM_IngestBatchToFileOutput(benchmark::State& state)
{
    // Made once for every repetition: the cost of making it is not the engine's.
    static const auto body = verdictd::bench::shippedContentBatch(0, BATCH);
    const auto heapBefore = verdictd::bench::heapBytes();
    for (auto _ : state)
    {
        engine->post(body);
        engine->waitDrained();
    }
    const auto heap = verdictd::bench::heapBytes() - heapBefore;
    const auto events = static_cast<uint64_t>(state.iterations()) * BATCH;
    posted += events;
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["heap_bytes_per_event"] = static_cast<double>(heap) / static_cast<double>(events);
    state.counters["document_bytes"] =
        static_cast<double>(engine->fileBytesAt(posted)) / static_cast<double>(posted);
}
BENCHMARK(BM_IngestBatchToFileOutput)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    engine = std::make_unique<Engine>();
    benchmark::RunSpecifiedBenchmarks();
    engine.reset();
    benchmark::Shutdown();
    return 0;
}
