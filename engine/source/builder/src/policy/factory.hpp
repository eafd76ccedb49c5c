// The policy factory's steps and stage names, for the policy's construction.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <base/graph.hpp>
#include <cmstore/dataType/policy.hpp>
#include <cmstore/icmstoreNSReader.hpp>
#include <fastmetrics/iMetric.hpp>

#include "policy/iassetBuilder.hpp"

// Turns a namespace's content into the pieces of a policy: its assets sorted
// by pipeline stage, one graph per stage, and the main expression.
namespace builder::policy::factory
{
enum class AssetPipelineStage : int
{
    PRE_FILTERS_TREE = 0,
    DECODERS_TREE = 1,
    POST_FILTERS_TREE = 2,
    OUTPUTS_TREE = 3
};

// "PreFiltersTree", "DecodersTree", "PostFiltersTree", "OutputsTree".
std::string_view stageName(AssetPipelineStage stage);

enum class FilterType : int
{
    PRE_FILTER = 0,
    POST_FILTER = 1
};

FilterType filterTypeFromString(std::string_view text);

// The assets of one stage in the order they were collected.
struct StageAssets
{
    std::vector<base::Name> order;
    std::unordered_map<base::Name, Asset> assets;
};

using AssetsByStage = std::unordered_map<AssetPipelineStage, StageAssets>;

std::string readAssetName(const json::Json& document);
FilterType readFilterType(const json::Json& document);

// Collects and builds the enabled decoders, filters and outputs of the
// policy; a production build (trace false) adds the origin space's outputs.
// The builder's context keeps spaceNameWritten as set for the outputs.
AssetsByStage buildAssets(const cm::store::dataType::Policy& policy,
                          const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                          const std::shared_ptr<IAssetBuilder>& assetBuilder,
                          bool trace);

using AssetGraph = base::Graph<base::Name, Asset>;

struct PolicyGraph
{
    std::string name;
    std::unordered_map<AssetPipelineStage, AssetGraph> subgraphs;
};

// One checked, acyclic graph per stage that holds assets.
PolicyGraph buildGraphs(const AssetsByStage& assets);
AssetGraph buildGraph(const std::string& rootName, const StageAssets& stageAssets);

// The policy's main And: phase 1, the pre-enrichment, the enrichments and
// phase 3. A null counter leaves its phase without a discard counter.
std::shared_ptr<base::And> buildExpression(const PolicyGraph& graph,
                                           const std::shared_ptr<base::Formula>& preEnrichment,
                                           const std::shared_ptr<base::Formula>& enrichment,
                                           const std::shared_ptr<fastmetrics::ICounter>& preFilterCounter,
                                           const std::shared_ptr<fastmetrics::ICounter>& postFilterCounter);

// A stage graph as nested Or (Broadcast for outputs) nodes; an asset with
// several parents is built once and shared.
base::FormulaPtr buildOrTree(const AssetGraph& graph);
base::FormulaPtr buildBroadcastTree(const AssetGraph& graph);
} // namespace builder::policy::factory
