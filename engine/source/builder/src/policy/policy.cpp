// The policy's build: assets, stage graphs, enrichment and counters around them.
#include "policy/policy.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include <fastmetrics/iManager.hpp>
#include <fastmetrics/singletonRegistry.hpp>

#include "builders/buildCtx.hpp"
#include "builders/enrichment/policyTerms.hpp"
#include "policy/assetBuilder.hpp"
#include "policy/factory.hpp"

namespace builder::policy
{
namespace
{
// Registered nowhere: a test session's counts never reach the metrics.
class DetachedCounter final : public fastmetrics::ICounter
{
public:
    // Returns a reference, so the string must outlive the call; the static is one empty name
    // shared by every instance.
    const std::string& name() const override
    {
        static const std::string empty;
        return empty;
    }
    fastmetrics::MetricType type() const override { return fastmetrics::MetricType::Counter; }
    bool isEnabled() const override { return false; }
    void enable() override {}
    void disable() override {}
    void reset() override {}
    double value() const override { return 0.0; }
    void add(uint64_t) override {}
    uint64_t get() const override { return 0; }
};

// The format arrives as a plain pointer, so fmt can't check it at compile time and needs
// fmt::runtime; a malformed one throws when the policy is built. With space "standard",
// "space.{}.events.unclassified" becomes "space.standard.events.unclassified".
std::string spaceCounter(const char* format, const std::string& space)
{
    return fmt::format(fmt::runtime(format), space);
}

// Joins the enrichments in the order the policy lists them and adds their trace names to the
// caller's asset set. A policy that lists none yields an empty chain, not null.
base::FormulaPtr makeEnrichment(const cm::store::dataType::Policy& record,
                                const RegistryType& registry,
                                std::unordered_set<base::Name>& assets,
                                bool trace)
{
    auto chain = base::Chain::create("enrichment", {});
    for (const auto& name : record.getEnrichments())
    {
        auto found = registry.get<builders::EnrichmentBuilder>(name);
        if (std::holds_alternative<base::Error>(found))
        {
            // A name without a registered builder adds neither an operand nor an asset name, and
            // the loop goes on with the next.
            continue;
        }
        // The registry holds factories, not finished expressions: the call with the trace flag
        // builds the expression and gives the name it is traced under.
        auto [expression, traceName] = std::get<builders::EnrichmentBuilder>(found)(trace);
        chain->getOperands().push_back(std::move(expression));
        assets.emplace(traceName);
    }
    return chain;
}
} // namespace

// The trace branch returns before the metrics manager is looked up, so a trace build asks nothing
// of the singleton registry here.
std::shared_ptr<fastmetrics::ICounter> makeCounter(const std::string& name, bool trace)
{
    if (trace)
    {
        return std::make_shared<DetachedCounter>();
    }
    return base::SingletonManagerRegistry::instance<fastmetrics::IManager>()->getCounter(name);
}

// The order of steps matters: the context is filled before any asset is built, the assets before
// the graphs, and the graphs before the expression that joins them with the enrichments.
Policy::Policy(const cm::store::NamespaceId& namespaceId,
               const std::shared_ptr<cm::store::ICMStore>& store,
               const std::shared_ptr<defs::IDefinitionsBuilder>& definitionsBuilder,
               std::shared_ptr<RegistryType> registry,
               const std::shared_ptr<schemf::IValidator>& validator,
               const std::shared_ptr<IAllowedFields>& allowedFields,
               bool trace)
    : m_name(namespaceId.toStr())
{
    const auto reader = store->getNSReader(namespaceId);
    const auto record = reader->getPolicy();
    m_hash = record.getHash();
    const auto& space = record.getOriginSpace();

    auto buildCtx = std::make_shared<builders::BuildCtx>(trace);
    // The pointer is copied, not moved, because registry is dereferenced again below for the
    // enrichments.
    buildCtx->setRegistry(registry);
    buildCtx->setValidator(validator);
    buildCtx->setAllowedFields(allowedFields);
    buildCtx->setStoreNSReader(reader);
    buildCtx->context().policyName = m_name.fullName();
    buildCtx->context().originSpace = space;
    buildCtx->context().indexDiscardedEvents = record.shouldIndexDiscardedEvents();
    buildCtx->context().indexUnclassifiedEvents = record.shouldIndexUnclassifiedEvents();
    // The asset builder shares this context, so what the asset build leaves in it can be read here
    // afterwards. This is how spaceNameWritten reaches the choice of counter below, which
    // therefore has to stay after buildAssets.
    const auto assetBuilder = std::make_shared<AssetBuilder>(buildCtx, definitionsBuilder);

    const auto assets = factory::buildAssets(record, reader, assetBuilder, trace);
    // Merges the names of all stages into one set; the order within a stage stays in its
    // StageAssets, which the graphs are built from.
    for (const auto& [stage, stageAssets] : assets)
    {
        m_assets.insert(stageAssets.order.begin(), stageAssets.order.end());
    }
    auto graphs = factory::buildGraphs(assets);
    // buildGraphs sees only the assets, so the policy's name is filled in here, before
    // buildExpression takes the graph.
    graphs.name = m_name.fullName();

    const auto unclassified = makeCounter(spaceCounter("space.{}.events.unclassified", space), trace);
    // Without pre-filters every event reaches the space term: where nothing after it changes the
    // event, the category it finds there is the one the events end with.
    const bool countedBefore = !trace && buildCtx->context().spaceNameWritten
                               && !assets.contains(factory::AssetPipelineStage::PRE_FILTERS_TREE);
    // The unclassified counter goes to just one place: here when countedBefore holds, otherwise to
    // the term after the main expression. A trace build, for instance, passes null here and uses
    // the later term with its detached counter.
    const auto preEnrichment = builders::enrichment::getPreEnrichment(
        record, trace, makeCounter(spaceCounter("space.{}.events.discarded", space), trace), m_assets,
        countedBefore ? unclassified : nullptr);
    const auto enrichment = makeEnrichment(record, *registry, m_assets, trace);

    const auto preFilter = makeCounter(spaceCounter("space.{}.events.discarded.prefilter", space), trace);
    const auto postFilter = makeCounter(spaceCounter("space.{}.events.discarded.postfilter", space), trace);

    // Both counters have the same type, so swapping them would still compile but would book phase
    // 1 discards under the post-filter name and the reverse.
    auto main = factory::buildExpression(graphs, preEnrichment, enrichment, preFilter, postFilter);
    // The pre-enrichment already holds the unclassified counter in this case; adding the closing
    // term as well would count an event twice.
    if (countedBefore)
    {
        m_expression = std::move(main);
        return;
    }
    m_expression = base::Chain::create(
        "policy_with_post_unclassified",
        {std::move(main), builders::enrichment::postOutputUnclassifiedCounter(unclassified)});
}

std::string Policy::getGraphStr() const
{
    throw std::runtime_error("Not implemented");
}
} // namespace builder::policy
