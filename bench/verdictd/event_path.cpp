// Events per second from one ingest batch on "/events/enriched" through the
// production queue, one router worker and the shipped default policy (syslog
// and sshd decoders) to its file output, over the engine's own start-up
// wiring in a temporary home. The indexer output queues towards an indexer
// that never answers, as on a manager whose indexer is down.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
#include "options.hpp"
#include "shippedContentBatch.hpp"
#include "standaloneLogging.hpp"

namespace
{
namespace fs = std::filesystem;
constexpr std::size_t BATCH = 5000;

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

private:
    fs::path m_home;
    verdictd::StackExecutor m_exitHandlers;
    std::unique_ptr<conf::Conf> m_options;
    verdictd::Components m_components;
    std::shared_ptr<agentcache::AgentMetadataCache> m_cache;
    httpsrv::Handler m_handler;
};

// Made before the benchmarks run and torn down before the process-wide
// registries it uses go away at exit.
std::unique_ptr<Engine> engine;

void BM_IngestBatchToFileOutput(benchmark::State& state)
{
    const auto body = verdictd::bench::shippedContentBatch(0, BATCH);
    for (auto _ : state)
    {
        engine->post(body);
        engine->waitDrained();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BATCH));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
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
