// Collects a namespace's assets by stage, builds the graph of each stage and the policy's
// main expression.
#include "policy/factory.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <base/logging.hpp>

#include "builders/enrichment/policyTerms.hpp"

namespace builder::policy::factory
{
namespace
{
// Words for the kind of asset in the errors collectAsset raises. Decoders have their own messages
// in collectDecoders.
constexpr const char* FILTER = "Filter";
constexpr const char* OUTPUT = "Output";

// Keeps only the first part of what the reader resolves. A text that is no valid name makes
// base::Name throw.
base::Name resolveName(const cm::store::ICMStoreNSReader& reader, const std::string& uuid)
{
    return base::Name(std::get<0>(reader.resolveNameFromUUID(uuid)));
}

// An 'enabled' that cannot be read as a boolean is an error, never taken as disabled, so an asset
// is not dropped silently.
bool readEnabled(const json::Json& document)
{
    const auto enabled = document.getBool("/enabled");
    if (!enabled)
    {
        throw std::runtime_error("Resource is missing the 'enabled' field");
    }
    return *enabled;
}

// Whether an asset's stages only read the event: checks, and outputs that write it out.
bool onlyReads(const json::Json& document)
{
    // The set lists what is known to leave the event alone, so a member key not named here counts
    // as writing. A document with a "normalize" member gives false, and a new stage that only
    // reads has to be added here to count as one.
    static const std::unordered_set<std::string_view> reading {
        "name", "metadata", "id", "enabled", "parents", "type", "definitions", "check", "file", "kelto-indexer"};
    const auto isOutput = [](const auto& output)
    { return std::get<0>(output) == "file" || std::get<0>(output) == "kelto-indexer"; };
    const auto members = document.getObject();
    if (!members)
    {
        // A document that is no object cannot be judged, so it gets the cautious answer.
        return false;
    }
    for (const auto& [key, value] : *members)
    {
        // The "outputs" member is judged by its entries: one entry that is no object, or that
        // holds a key other than the two known outputs, makes the whole asset a writing one.
        if (key != "outputs")
        {
            if (!reading.contains(key))
            {
                return false;
            }
            continue;
        }
        for (const auto& entry : value.getArray().value_or(std::vector<json::Json> {}))
        {
            const auto outputs = entry.getObject();
            if (!outputs || !std::ranges::all_of(*outputs, isOutput))
            {
                return false;
            }
        }
    }
    return true;
}

// Keeps each asset twice over: its name in `order`, which preserves the order of collection for
// the graph, and the asset under its name for lookup. Callers must rule out a duplicate with
// stageHolds first, since emplace would ignore the second asset while `order` would list its name
// twice. The stage's entry is created by its first asset, so a stage without enabled assets has
// none.
void addAsset(AssetsByStage& result, AssetPipelineStage stage, Asset asset)
{
    auto& stageAssets = result[stage];
    stageAssets.order.push_back(asset.name);
    // The key is copied out before the asset is moved, as it cannot be read from the asset in the
    // same call.
    auto name = asset.name;
    stageAssets.assets.emplace(std::move(name), std::move(asset));
}

bool stageHolds(const AssetsByStage& result, AssetPipelineStage stage, const std::string& name)
{
    // A lookup with find, as operator[] would create an empty stage just by asking.
    const auto found = result.find(stage);
    if (found == result.end())
    {
        return false;
    }
    try
    {
        return found->second.assets.contains(base::Name(name));
    }
    catch (const std::exception&)
    {
        // Not a valid name, so not one collected; building it reports why.
        return false;
    }
}

// Reads the name first, since every later error quotes it, then skips a disabled asset before
// looking for duplicates: a disabled filter may share its name with an enabled one. Building comes
// last, so a duplicate is reported without building it. Failures in reading the flag or building
// are wrapped with kind and name; a missing name is thrown as it is.
void collectAsset(AssetsByStage& result,
                  IAssetBuilder& assetBuilder,
                  const json::Json& document,
                  const std::string& uuid,
                  AssetPipelineStage stage,
                  const char* kind,
                  const std::string& suffix)
{
    const auto name = readAssetName(document);
    const auto wrapped = [&](const std::exception& e)
    { return std::runtime_error(fmt::format("Error building {} {}{}: {}", kind, name, suffix, e.what())); };

    bool enabled = false;
    try
    {
        enabled = readEnabled(document);
    }
    catch (const std::exception& e)
    {
        throw wrapped(e);
    }
    if (!enabled)
    {
        return;
    }
    if (stageHolds(result, stage, name))
    {
        throw std::runtime_error(fmt::format("{} '{}' [id: '{}'] is duplicated{}", kind, name, uuid, suffix));
    }
    // Optional so that the asset can be built inside the try block and still be used after it.
    std::optional<Asset> asset;
    try
    {
        asset.emplace(assetBuilder(document));
    }
    catch (const std::exception& e)
    {
        throw wrapped(e);
    }
    addAsset(result, stage, std::move(*asset));
}

// Maps each KVDB's name to whether it is enabled. Disabled ones stay in the map with false, so an
// asset's build can tell a disabled KVDB from one the integration does not have.
std::unordered_map<std::string, bool> loadIntegrationKvdbs(const cm::store::ICMStoreNSReader& reader,
                                                           const cm::store::dataType::Integration& integration)
{
    std::unordered_map<std::string, bool> kvdbs;
    for (const auto& uuid : integration.getKVDBs())
    {
        try
        {
            const auto kvdb = reader.getKVDBByUUID(uuid);
            // emplace reports false when the name is taken. The error is thrown inside the try
            // block, so it reaches the caller wrapped with the UUIDs of the KVDB and the
            // integration.
            if (!kvdbs.emplace(kvdb.getName(), kvdb.isEnabled()).second)
            {
                throw std::runtime_error(fmt::format("Duplicate KVDB title '{}' in integration '{}'. KVDB titles must "
                                                     "be unique within an integration.",
                                                     kvdb.getName(),
                                                     integration.getName()));
            }
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error(fmt::format("Failed to load KVDB with UUID '{}' from integration '{}': {}",
                                                 uuid,
                                                 integration.getUUID(),
                                                 e.what()));
        }
    }
    return kvdbs;
}

// Builds the enabled decoders of one integration into the decoder stage. The caller must already
// have put this integration's name, category and KVDBs into the builder's context, because each
// decoder's build reads them from there. The stage is shared by all integrations, so decoder names
// must be unique across the whole policy.
void collectDecoders(AssetsByStage& result,
                     const cm::store::dataType::Policy& policy,
                     const cm::store::ICMStoreNSReader& reader,
                     IAssetBuilder& assetBuilder,
                     const cm::store::dataType::Integration& integration,
                     const base::Name& rootName)
{
    for (const auto& uuid : integration.getDecoders())
    {
        const auto document = reader.getAssetByUUID(uuid);
        const auto name = readAssetName(document);
        if (!readEnabled(document))
        {
            // Other disabled decoders are skipped, but without the root the tree has no top, so
            // this one stops the build.
            if (uuid == policy.getRootDecoder())
            {
                throw std::runtime_error(fmt::format(
                    "The root decoder '{}' [id: '{}'] is disabled; enable it before using this policy", rootName, uuid));
            }
            continue;
        }
        if (stageHolds(result, AssetPipelineStage::DECODERS_TREE, name))
        {
            throw std::runtime_error(
                fmt::format("Decoder '{}' [id: '{}'] from integration '{}' [id: '{}'] was already defined by another "
                            "integration",
                            name,
                            uuid,
                            integration.getName(),
                            integration.getUUID()));
        }
        std::optional<Asset> asset;
        try
        {
            asset.emplace(assetBuilder(document));
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error(fmt::format(
                "Error building decoder {} from integration '{}': {}", name, integration.getName(), e.what()));
        }
        // The root is recognised by its name, while the disabled check above goes by UUID.
        if (asset->name == rootName)
        {
            if (!asset->parents.empty())
            {
                throw std::runtime_error(fmt::format("The root decoder '{}' cannot have parents", rootName));
            }
        }
        else if (asset->parents.empty())
        {
            // A decoder without parents hangs below the integration's default parent, or below the
            // policy's root decoder when there is no default. After this step the root is the only
            // decoder left without parents, so it alone is attached to the stage's input node.
            const auto& parent = integration.getDefaultParent() ? *integration.getDefaultParent() : policy.getRootDecoder();
            asset->parents.push_back(resolveName(reader, parent));
        }
        addAsset(result, AssetPipelineStage::DECODERS_TREE, std::move(*asset));
    }
}

// Runs once all integrations are collected, since any of them may bring the root decoder. With no
// decoder stage at all it stays quiet and leaves that error to buildExpression. Otherwise a
// decoder that names the absent root as parent gets this message, which says what to enable,
// instead of buildGraph's plain report of a missing parent.
void checkRootDecoder(const AssetsByStage& result, const base::Name& rootName, const std::string& rootUUID)
{
    const auto decoders = result.find(AssetPipelineStage::DECODERS_TREE);
    if (decoders == result.end() || decoders->second.assets.contains(rootName))
    {
        return;
    }
    for (const auto& [name, asset] : decoders->second.assets)
    {
        for (const auto& parent : asset.parents)
        {
            if (parent == rootName)
            {
                throw std::runtime_error(fmt::format(
                    "The root decoder '{}' [id: '{}'] is required by the policy decoders but is not part of its enabled "
                    "content; it must be enabled and belong to an enabled integration of the policy",
                    rootName,
                    rootUUID));
            }
        }
    }
}

// State of a node in checkCycles; a node not in the map has not been reached yet. IN_PROGRESS
// means it is on the current path, DONE that everything below it was walked without finding a
// cycle.
enum class VisitState
{
    IN_PROGRESS,
    DONE
};

// Depth first with an explicit stack: content may chain thousands of decoders.
void checkCycles(const AssetGraph& graph, std::string_view stage)
{
    std::unordered_map<base::Name, VisitState> states;
    // The nodes from the start to the current one, each with the index of the child to visit next.
    std::vector<std::pair<base::Name, std::size_t>> path;
    // Starts from every node, not just the root: two decoders that name each other as parent form
    // a cycle the root does not lead to.
    for (const auto& [start, value] : graph.nodes())
    {
        if (states.contains(start))
        {
            continue;
        }
        states.emplace(start, VisitState::IN_PROGRESS);
        path.emplace_back(start, 0);
        while (!path.empty())
        {
            const auto key = path.back().first;
            const auto children = graph.edges().find(key);
            // No children, or all of them visited: the node leaves the path.
            if (children == graph.edges().end() || path.back().second >= children->second.size())
            {
                states[key] = VisitState::DONE;
                path.pop_back();
                continue;
            }
            // The index moves on before the walk descends, so on return the node continues with
            // its next child. The reference points into the graph, not into `path`, and stays
            // valid when `path` grows below.
            const auto& child = children->second[path.back().second++];
            const auto state = states.find(child);
            if (state == states.end())
            {
                states.emplace(child, VisitState::IN_PROGRESS);
                path.emplace_back(child, 0);
                continue;
            }
            // Only a child still on the path closes a cycle. One that is DONE was reached through
            // another parent, which is allowed, and is not walked again.
            if (state->second == VisitState::IN_PROGRESS)
            {
                std::string cycle;
                bool inCycle = false;
                for (const auto& [step, next] : path)
                {
                    // Leaves out the steps that lead up to the cycle. With the path A, B, C and an
                    // edge from C back to B, A is skipped and the text reads "B -> C -> B".
                    inCycle = inCycle || step == child;
                    if (inCycle)
                    {
                        cycle += step.fullName() + " -> ";
                    }
                }
                cycle += child.fullName();
                throw std::runtime_error(fmt::format("Circular {} reference detected: {}", stage, cycle));
            }
        }
    }
}

// Builds top-down with its own stack: each "/Children" node is made empty and
// filled when its turn comes, so deep content cannot overflow the call stack.
template<typename Joiner>
base::FormulaPtr buildTree(const AssetGraph& graph)
{
    // Needs a graph that passed checkCycles. A cycle the root cannot reach would be missing from
    // the result without notice, and one it can reach would make expressions own each other in a
    // loop. Of the root only the name is used, as its asset has no expression.
    const auto& root = graph.rootId();
    auto top = Joiner::create(root.fullName(), {});
    // Expressions of assets with several parents. Each is built once and put under every parent;
    // building it anew each time would double the work at every level where branches meet again.
    std::unordered_map<base::Name, base::FormulaPtr> shared;
    // Joiners made but not yet filled, each with the node whose children belong in it.
    std::vector<std::pair<std::shared_ptr<Joiner>, base::Name>> pending {{top, root}};

    const auto expressionOf = [&](const base::Name& key) -> base::FormulaPtr
    {
        if (const auto found = shared.find(key); found != shared.end())
        {
            return found->second;
        }
        const auto& asset = graph.node(key);
        base::FormulaPtr result = asset.expression;
        if (graph.hasChildren(key))
        {
            // A node with children becomes an implication from its own expression to a joiner that
            // is still empty. For A with one child B, this makes "A/Node" holding A's expression
            // and "A/Children", and B is added when the loop below takes that joiner up.
            auto children = Joiner::create(key.fullName() + "/Children", {});
            result = base::Implication::create(key.fullName() + "/Node", asset.expression, children);
            pending.emplace_back(std::move(children), key);
        }
        // An asset with one parent is asked for just once and needs no entry. The entry may be
        // saved before the children are filled in, because all holders point to the same joiner.
        if (asset.parents.size() > 1)
        {
            shared.emplace(key, result);
        }
        return result;
    };

    while (!pending.empty())
    {
        // Moved out before the pop, because expressionOf adds to `pending` and could invalidate a
        // reference into it. Taking the last entry first affects only which joiner is filled next;
        // the operands within each keep the order of the graph's children.
        auto [joiner, key] = std::move(pending.back());
        pending.pop_back();
        for (const auto& child : graph.children(key))
        {
            joiner->getOperands().push_back(expressionOf(child));
        }
    }
    return top;
}

// Null when the policy has no such stage. The pointer refers into `graph` and must not outlive it.
const AssetGraph* subgraph(const PolicyGraph& graph, AssetPipelineStage stage)
{
    const auto found = graph.subgraphs.find(stage);
    return found == graph.subgraphs.end() ? nullptr : &found->second;
}
} // namespace

// The name starts that of the stage's input node and appears in cycle errors.
std::string_view stageName(AssetPipelineStage stage)
{
    switch (stage)
    {
        case AssetPipelineStage::PRE_FILTERS_TREE: return "PreFiltersTree";
        case AssetPipelineStage::DECODERS_TREE: return "DecodersTree";
        case AssetPipelineStage::POST_FILTERS_TREE: return "PostFiltersTree";
        case AssetPipelineStage::OUTPUTS_TREE: return "OutputsTree";
    }
    // Reached only by a number cast to the enum that matches no stage, such as a wrong result of
    // the cast in buildAssets. Without a default case, the compiler can warn about a stage added
    // to the enum but not here.
    throw std::runtime_error("Invalid AssetPipelineStage value");
}

FilterType filterTypeFromString(std::string_view text)
{
    if (text == "pre-filter")
    {
        return FilterType::PRE_FILTER;
    }
    if (text == "post-filter")
    {
        return FilterType::POST_FILTER;
    }
    throw std::runtime_error(fmt::format("Unknown filter type string: '{}'", text));
}

// Tells an absent name from one of the wrong type. The text is returned unchecked; whether it is a
// valid name shows when a base::Name is made of it.
std::string readAssetName(const json::Json& document)
{
    if (!document.exists("/name"))
    {
        throw std::runtime_error("Asset is missing the 'name' field");
    }
    auto name = document.getString("/name");
    if (!name)
    {
        throw std::runtime_error("Asset 'name' field is not a string");
    }
    return std::move(*name);
}

// Lets buildAssets pick a filter's stage from the document before the asset is built.
FilterType readFilterType(const json::Json& document)
{
    if (!document.exists("/type"))
    {
        throw std::runtime_error("Filter is missing the 'type' field");
    }
    const auto type = document.getString("/type");
    if (!type)
    {
        throw std::runtime_error("Filter 'type' field is not a string");
    }
    return filterTypeFromString(*type);
}

// Collects decoders, then filters, then outputs, and the order matters: decoders need their
// integration in the builder's context, the others must not see it, and outputs need a flag that
// depends on the post-filters and on all output documents.
AssetsByStage buildAssets(const cm::store::dataType::Policy& policy,
                          const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                          const std::shared_ptr<IAssetBuilder>& assetBuilder,
                          bool trace)
{
    AssetsByStage result;
    if (policy.getRootDecoder().empty())
    {
        throw std::runtime_error("Missing root decoder");
    }
    const auto rootName = resolveName(*reader, policy.getRootDecoder());

    for (const auto& uuid : policy.getIntegrations())
    {
        const auto integration = reader->getIntegrationByUUID(uuid);
        if (!integration.isEnabled())
        {
            continue;
        }
        // Set for each integration before its decoders are built: their automapping writes this
        // name and category into events.
        assetBuilder->getContext().integrationName = integration.getName();
        assetBuilder->getContext().integrationCategory = integration.getCategory();
        assetBuilder->setIntegrationKvdbs(loadIntegrationKvdbs(*reader, integration));
        collectDecoders(result, policy, *reader, *assetBuilder, integration, rootName);
    }
    checkRootDecoder(result, rootName, policy.getRootDecoder());
    // Otherwise filters and outputs would be built with the last integration's name, category and
    // KVDBs.
    assetBuilder->clearIntegrationContext();

    // Between the space term and the outputs run the enrichments and the post-filters.
    bool unchanged = policy.getEnrichments().empty();
    for (const auto& uuid : policy.getFilters())
    {
        const auto document = reader->getAssetByUUID(uuid);
        // Converts by number, so each filter stage's value must be twice that of its filter type.
        // Reordering or renumbering either enum would put filters into another stage with no error
        // here.
        const auto stage = static_cast<AssetPipelineStage>(2 * static_cast<int>(readFilterType(document)));
        // Pre-filters do not count, as they run before the space term. A disabled post-filter does
        // count, since onlyReads ignores the flag; that can only make the answer more cautious.
        unchanged = unchanged && (stage != AssetPipelineStage::POST_FILTERS_TREE || onlyReads(document));
        collectAsset(result, *assetBuilder, document, uuid, stage, FILTER, "");
    }
    // Document and id of each output; test sessions deliver to no production output.
    std::vector<std::pair<json::Json, std::string>> outputDocuments;
    for (const auto& uuid : policy.getOutputs())
    {
        outputDocuments.emplace_back(reader->getAssetByUUID(uuid), uuid);
    }
    if (!trace)
    {
        for (auto& document : reader->getOutputsForSpace(policy.getOriginSpace()))
        {
            outputDocuments.emplace_back(std::move(document), "");
        }
    }
    // An output also runs after the outputs before it.
    for (const auto& [document, uuid] : outputDocuments)
    {
        unchanged = unchanged && onlyReads(document);
    }
    // Has to be set before the first output is built, as each asset is built with a clone of this
    // context.
    assetBuilder->getContext().spaceNameWritten = unchanged;
    for (const auto& [document, uuid] : outputDocuments)
    {
        collectAsset(result, *assetBuilder, document, uuid, AssetPipelineStage::OUTPUTS_TREE, OUTPUT, "");
    }

    if (!trace)
    {
        const auto outputs = result.find(AssetPipelineStage::OUTPUTS_TREE);
        // addAsset creates the stage with its first asset, so no entry means that no output was
        // enabled. This is only a warning: the policy still builds and processes events.
        if (outputs == result.end() || outputs->second.assets.empty())
        {
            LOG_WARNING("Space '{}' has no enabled output: its events are processed and sent nowhere",
                        policy.getOriginSpace());
        }
    }
    return result;
}

// Links the assets of one stage below an added root node. Edges may name a parent that comes later
// in the order, so whether parents exist is checked only after all nodes are in.
AssetGraph buildGraph(const std::string& rootName, const StageAssets& stageAssets)
{
    const base::Name root(rootName);
    // The root stands for the stage's input: it has no expression, and buildTree reads only its
    // name.
    AssetGraph graph(root, Asset {root, nullptr, {}});
    for (const auto& name : stageAssets.order)
    {
        const auto& asset = stageAssets.assets.at(name);
        graph.addNode(name, asset);
        // Filters and outputs without parents, and the root decoder, start directly at the input.
        if (asset.parents.empty())
        {
            graph.addEdge(root, name);
        }
        for (const auto& parent : asset.parents)
        {
            graph.addEdge(parent, name);
        }
    }

    for (const auto& [parent, children] : graph.edges())
    {
        if (!graph.hasNode(parent))
        {
            // Lists all the children that need the missing parent, so one error shows everything
            // affected.
            std::vector<std::string> names;
            for (const auto& child : children)
            {
                names.push_back(child.fullName());
            }
            throw std::runtime_error(fmt::format(
                "Parent '{}' does not exist, required by [{}]", parent, fmt::join(names, ", ")));
        }
        for (const auto& child : children)
        {
            if (!graph.hasNode(child))
            {
                throw std::runtime_error(fmt::format("Child '{}' does not exist, required by {}", child, parent));
            }
        }
    }
    return graph;
}

// Checks each graph for cycles right after building it, as buildTree relies on that. A stage
// without assets gets no subgraph, which is how buildExpression knows to leave it out.
PolicyGraph buildGraphs(const AssetsByStage& assets)
{
    PolicyGraph result;
    for (const auto& [stage, stageAssets] : assets)
    {
        if (stageAssets.order.empty())
        {
            continue;
        }
        const auto name = std::string(stageName(stage));
        auto graph = buildGraph(name + "/Input", stageAssets);
        checkCycles(graph, name);
        result.subgraphs.emplace(stage, std::move(graph));
    }
    return result;
}

// Joins the phases in the order they run: pre-filters and decoders, the two enrichment steps, then
// post-filters and outputs. Only the decoders are required. Either counter may be null, and its
// phase is then left without the discard counter.
std::shared_ptr<base::And> buildExpression(const PolicyGraph& graph,
                                           const std::shared_ptr<base::Formula>& preEnrichment,
                                           const std::shared_ptr<base::Formula>& enrichment,
                                           const std::shared_ptr<fastmetrics::ICounter>& preFilterCounter,
                                           const std::shared_ptr<fastmetrics::ICounter>& postFilterCounter)
{
    using builders::enrichment::makeFilterDiscardCounter;

    const auto* decodersGraph = subgraph(graph, AssetPipelineStage::DECODERS_TREE);
    if (!decodersGraph)
    {
        throw std::runtime_error("Policy must have at least a decoders");
    }
    const auto decoders = buildOrTree(*decodersGraph);

    base::FormulaPtr phase1;
    if (const auto* preFilters = subgraph(graph, AssetPipelineStage::PRE_FILTERS_TREE))
    {
        // The pre-filters are the condition and the decoder tree its consequence, so the decoders
        // depend on the filters' result.
        phase1 = base::Implication::create("Phase1_PreFilters", buildOrTree(*preFilters), decoders);
        if (preFilterCounter)
        {
            phase1 = makeFilterDiscardCounter(phase1, preFilterCounter, "Phase1_PreFilterDiscard");
        }
    }
    else
    {
        phase1 = base::Chain::create("Phase1_Decoders", {decoders});
    }

    base::FormulaPtr phase3;
    const auto* outputsGraph = subgraph(graph, AssetPipelineStage::OUTPUTS_TREE);
    const auto* postGraph = subgraph(graph, AssetPipelineStage::POST_FILTERS_TREE);
    // Post-filters guard the outputs when both exist. With only outputs they run unconditionally
    // within this phase, and with only post-filters the tree stands alone but is still counted.
    // With neither, phase3 stays null.
    if (outputsGraph && postGraph)
    {
        phase3 = base::Implication::create("Phase3_PostFilters", buildOrTree(*postGraph), buildBroadcastTree(*outputsGraph));
        if (postFilterCounter)
        {
            phase3 = makeFilterDiscardCounter(phase3, postFilterCounter, "Phase3_PostFilterDiscard");
        }
    }
    else if (outputsGraph)
    {
        phase3 = buildBroadcastTree(*outputsGraph);
    }
    else if (postGraph)
    {
        phase3 = buildOrTree(*postGraph);
        if (postFilterCounter)
        {
            phase3 = makeFilterDiscardCounter(phase3, postFilterCounter, "Phase3_PostFilterDiscard");
        }
    }

    // The order is relied on elsewhere: buildAssets decides whether the space name is unchanged by
    // assuming that only enrichments and post-filters come between the space term and the outputs.
    // The two enrichment operands are added without a null check, unlike phase3.
    std::vector<base::FormulaPtr> operands {phase1, preEnrichment, enrichment};
    if (phase3)
    {
        operands.push_back(phase3);
    }
    return base::And::create(graph.name, std::move(operands));
}

// Joins siblings with Or, for decoders and both kinds of filters.
base::FormulaPtr buildOrTree(const AssetGraph& graph)
{
    return buildTree<base::Or>(graph);
}

// Joins siblings with Broadcast, for outputs; apart from the joiner the tree is built as in
// buildOrTree.
base::FormulaPtr buildBroadcastTree(const AssetGraph& graph)
{
    return buildTree<base::Broadcast>(graph);
}
} // namespace builder::policy::factory
