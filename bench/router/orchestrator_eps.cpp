// Events per second from postEvent to the output, through router workers whose
// one route runs ten decoders (a root and nine children, each a check, a parse
// and a map) built by the asset builder, one post-filter and one output term
// that serialises the event, in the shape the policy factory gives a policy.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <base/json.hpp>
#include <builder/allowedFields.hpp>
#include <builder/ibuilder.hpp>
#include <bk/rx/controllerMaker.hpp>
#include <defs/definitions.hpp>
#include <fastmetrics/manager.hpp>
#include <fastmetrics/singletonRegistry.hpp>
#include <base/fastqueue/cqueue.hpp>
#include <base/fastqueue/stdqueue.hpp>
#include <logpar/logpar.hpp>
#include <logpar/registerParsers.hpp>
#include <router/orchestrator.hpp>
#include <schemf/schema.hpp>
#include <testutils/memoryStore.hpp>

#include "builders/buildCtx.hpp"
#include "builders/helpers/registration.hpp"
#include "builders/stage/check.hpp"
#include "builders/stage/map.hpp"
#include "builders/stage/parse.hpp"
#include "policy/assetBuilder.hpp"

namespace
{
using Event = std::shared_ptr<json::Json>;

// The line posted below names app5, so CHILDREN must stay above 5: with fewer children none would
// set event.code, the filter would hold the event back and the benchmark would wait for it without
// end.
constexpr int CHILDREN = 9;
// Events posted before each wait. The production queue is sized from it, at 4 * 20000 = 80000
// places, so a whole batch fits even if no worker has taken an event yet.
constexpr std::size_t BATCH = 20000;

// Declares every field that the decoders below check, parse or map. The same schema object serves
// Logpar and the build context's validator, so a field added to a decoder belongs here too.
constexpr const char* SCHEMA = R"({"name": "schema/engine-schema/0", "fields": {
    "event.original": {"type": "text"}, "event.kind": {"type": "keyword"}, "event.code": {"type": "keyword"},
    "event.dataset": {"type": "keyword"}, "message": {"type": "text"}, "host.name": {"type": "keyword"},
    "process.name": {"type": "keyword"}, "source.ip": {"type": "ip"}, "source.port": {"type": "long"},
    "kelto.integration.category": {"type": "keyword"}, "kelto.integration.name": {"type": "keyword"},
    "kelto.integration.decoders": {"type": "keyword"}}})";

std::string decoder(int i)
{
    return R"({"name": "decoder/app)" + std::to_string(i) + R"(/0", "parents": ["decoder/root/0"],
        "check": "$process.name == 'app)" + std::to_string(i) + R"('",
        "parse|message": ["<source.ip>:<source.port> code=<event.code>"],
        "map": [{"event.dataset": "app)" + std::to_string(i) + R"("}]})";
}

// The ~ delimiter is needed because the check contains a closing parenthesis followed by a quote,
// which would end a plain raw string early.
constexpr const char* ROOT_DECODER = R"~({"name": "decoder/root/0",
    "check": "exists($event.original)",
    "parse|event.original": ["<host.name> <process.name>: <message>"],
    "map": [{"event.kind": "event"}]})~";

// event.code is set only by a child's parse, so this filter lets through just the events that a
// child has decoded, not those that only the root accepted.
constexpr const char* FILTER =
    R"~({"name": "filter/allow/0", "type": "post-filter", "check": "exists($event.code)"})~";

// Holds an expression that is already built. The getters return references to members that do not
// change after construction, so they stay valid as long as the policy does.
class Policy final : public builder::IPolicy
{
public:
    Policy(base::FormulaPtr expression, std::unordered_set<base::Name> assets)
        : m_expression(std::move(expression))
        , m_assets(std::move(assets))
    {
    }
    const base::Name& name() const override { return m_name; }
    const std::string& hash() const override { return m_hash; }
    const std::unordered_set<base::Name>& assets() const override { return m_assets; }
    const std::shared_ptr<base::Formula>& expression() const override { return m_expression; }
    std::string getGraphStr() const override { return {}; }

private:
    base::Name m_name {"policy/bench/0"};
    std::string m_hash {"bench"};
    base::FormulaPtr m_expression;
    std::unordered_set<base::Name> m_assets;
};

// Builds every asset with the builder's own stages and helpers; the output
// term counts the events that reach it.
class Builder final : public builder::IBuilder
{
public:
    // The order matters: the schema is loaded before Logpar is made from it, and Logpar exists
    // with its parsers before getParseBuilder receives it.
    Builder()
    {
        m_schema->load(json::Json(SCHEMA));
        m_logpar = std::make_shared<hlp::logpar::Logpar>(
            json::Json(R"({"name": "schema/kelto-logpar-overrides/0", "fields": {}})"), m_schema);
        hlp::logpar::registerParsers(*m_logpar);
        builder::builders::registerTransformationHelpers(*m_registry);
        builder::builders::registerFilterHelpers(*m_registry);
        using builder::builders::StageBuilder;
        // The three names are the stage keys of the decoder documents. In a key such as
        // parse|message, the part after the bar is the field to parse.
        m_registry->add<StageBuilder>("check", builder::builders::checkStageBuilder);
        m_registry->add<StageBuilder>("parse", builder::builders::getParseBuilder(m_logpar, 0));
        m_registry->add<StageBuilder>("map", builder::builders::mapStageBuilder);
    }

    // Turns the JSON assets into one expression tree. Each call makes its own context and shares
    // the registry, schema and counter with other calls. The namespace is ignored, as there is
    // only one policy to give.
    std::shared_ptr<builder::IPolicy> buildPolicy(const cm::store::NamespaceId&, bool trace) const override
    {
        auto ctx = std::make_shared<builder::builders::BuildCtx>(trace);
        ctx->setRegistry(m_registry);
        ctx->setValidator(m_schema);
        ctx->setAllowedFields(std::make_shared<builder::AllowedFields>());
        ctx->setDefinitions(defs::DefinitionsBuilder().build(json::Json("{}")));
        builder::policy::AssetBuilder assets(ctx, std::make_shared<defs::DefinitionsBuilder>());
        // The integration is named before the first asset is built, because the builder works from
        // this context.
        assets.getContext().integrationName = "bench";
        assets.getContext().integrationCategory = "other";

        std::unordered_set<base::Name> names;
        // Builds one asset and records its name as a side effect, so the name set cannot miss an
        // asset built here. It refers to names, which is moved away at the end, so it must not be
        // called after that.
        const auto build = [&](const std::string& document)
        {
            auto asset = assets(json::Json(document.c_str()));
            names.insert(asset.name);
            return asset.expression;
        };

        std::vector<base::FormulaPtr> children;
        for (int i = 0; i < CHILDREN; ++i)
        {
            children.push_back(build(decoder(i)));
        }
        // The root sits on the condition side and the children on the other, since their checks
        // read process.name and their parses read message, both of which the root's parse fills.
        const auto root = base::Implication::create(
            "decoder/root/0/Node", build(ROOT_DECODER), base::Or::create("decoder/root/0/Children", children));
        const auto filter = build(FILTER);

        // The output does not pass through build, so its name is added by hand. The set then holds
        // 12 names: ten decoders, the filter and the output.
        names.insert(base::Name("output/bench/0"));
        // The term keeps its own shared pointer to the counter, so it does not depend on the
        // Builder staying alive.
        auto output = base::Term<base::TermFunction>::create(
            "output/bench/0",
            [delivered = m_delivered](Event event)
            {
                // The string is not used further; DoNotOptimize keeps the serialisation from being
                // dropped from the measured work.
                benchmark::DoNotOptimize(event->str());
                // Relaxed order is enough, since the waiting thread reads only the number and no
                // other data through it.
                delivered->fetch_add(1, std::memory_order_relaxed);
                return base::result::Result<Event>(std::move(event), true);
            });

        // The two empty stages keep the shape of a full policy without adding work of their own.
        // The outputs hang behind the filter in the last part.
        auto expression = base::And::create(
            "policy/bench/0",
            {base::Chain::create("Phase1_Decoders", {base::Or::create("DecodersTree/Input", {root})}),
             base::And::create("preEnrichment", {}),
             base::Chain::create("enrichment", {}),
             base::Implication::create("Phase3_PostFilters",
                                       base::Or::create("PostFiltersTree/Input", {filter}),
                                       base::Broadcast::create("OutputsTree/Input", {output}))});
        return std::make_shared<Policy>(std::move(expression), std::move(names));
    }

    // A running total that is never reset, so callers compare it with a growing target.
    std::uint64_t delivered() const { return m_delivered->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<builder::RegistryType> m_registry {std::make_shared<builder::RegistryType>()};
    std::shared_ptr<schemf::Schema> m_schema {std::make_shared<schemf::Schema>()};
    std::shared_ptr<hlp::logpar::Logpar> m_logpar;
    std::shared_ptr<std::atomic<std::uint64_t>> m_delivered {std::make_shared<std::atomic<std::uint64_t>>(0)};
};

void BM_OrchestratorEps(benchmark::State& state)
{
    // The benchmark function runs several times in one process, at least once for each worker
    // count, while the metrics manager is to be registered once. The static initialiser sees to
    // that.
    static const bool metrics = []
    {
        base::PtrSingleton<fastmetrics::IManager, fastmetrics::Manager>::registerInstance();
        return true;
    }();
    benchmark::DoNotOptimize(metrics);

    const auto store = std::make_shared<testutils::MemoryStore>();
    const auto builder = std::make_shared<Builder>();
    router::Orchestrator::Options options;
    options.numThreads = static_cast<int>(state.range(0));
    options.store = store;
    options.builder = builder;
    options.controllerMaker = std::make_shared<bk::rx::ControllerMaker>();
    options.prodQueue = std::make_shared<fastqueue::CQueue<router::IngestEvent>>(4 * BATCH);
    options.testQueue = std::make_shared<fastqueue::StdQueue<router::test::TestRequest>>(8192);
    options.testTimeout = 1000;
    auto orchestrator = std::make_shared<router::Orchestrator>(options);
    orchestrator->expandWorkerPool();
    // Posting the entry and starting the orchestrator come before the timed loop, so set-up is not
    // part of the result.
    if (auto error = orchestrator->postEntry({"bench", cm::store::NamespaceId("bench"), 1, std::nullopt}))
    {
        state.SkipWithError(error->message.c_str());
        return;
    }
    orchestrator->start();

    // Parsed once and shared by all events, so the loop copies a pointer and does not parse the
    // header again.
    const auto header = std::make_shared<json::Json>(R"({"agent":{"id":"001","name":"web01"}})");
    const std::string line = "1:/var/log/app.log:web01 app5: 10.0.0.1:514 code=42";
    std::uint64_t target = builder->delivered();
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < BATCH; ++i)
        {
            orchestrator->postEvent({header, line, 0});
        }
        target += BATCH;
        // An iteration ends when all its events have reached the output: the first waits for a
        // count of 20000, the second for 40000. The queue is therefore drained before the next
        // batch.
        while (builder->delivered() < target)
        {
            std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BATCH));
    orchestrator->requestShutdown();
}
// Real time is used because the work is done in the worker threads, which the CPU time of the
// posting thread would not show.
BENCHMARK(BM_OrchestratorEps)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("workers")->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
