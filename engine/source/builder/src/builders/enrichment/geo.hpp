// The geo enrichment's mapping configuration and terms, for the stage and its tests.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <base/expression.hpp>
#include <geo/ilocator.hpp>
#include <geo/imanager.hpp>

#include "builders/enrichment/enrichment.hpp"

namespace builder::builders::enrichment
{
// One member of the geo mapping configuration: the address field and the
// objects that receive its location and AS facts.
struct MappingConfig
{
    std::string sourceField;
    std::string sourcePointer;
    std::optional<std::string> geoTarget;
    std::optional<std::string> asTarget;
};

// Asks for both locators even when no mapping uses one.
std::pair<base::FormulaPtr, std::string> geoEnrichmentBuilder(const std::shared_ptr<geo::IManager>& geoManager,
                                                             const std::vector<MappingConfig>& mappings,
                                                             bool trace);

// Succeeds whenever the address was read, whatever it found; sets the flag
// when it wrote a fact.
TransformOp getEachEnrichTerm(std::shared_ptr<geo::ILocator> cityLocator,
                              std::shared_ptr<geo::ILocator> asnLocator,
                              const MappingConfig& mapping,
                              bool trace,
                              std::shared_ptr<bool> applied);
} // namespace builder::builders::enrichment
