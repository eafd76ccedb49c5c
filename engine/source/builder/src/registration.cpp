// Fills the registry: stage builders, helper operations, and the enrichments from their
// stored configuration.
#include "registration.hpp"

#include <stdexcept>
#include <string>
#include <variant>

#include <fmt/format.h>

#include <iockvdb/iocTypes.hpp>

#include "builders/enrichment/enrichment.hpp"
#include "builders/helpers/registration.hpp"
#include "builders/stage/check.hpp"
#include "builders/stage/fileOutput.hpp"
#include "builders/stage/firstOf.hpp"
#include "builders/stage/indexerOutput.hpp"
#include "builders/stage/map.hpp"
#include "builders/stage/normalize.hpp"
#include "builders/stage/outputs.hpp"
#include "builders/stage/parse.hpp"

namespace builder
{
namespace
{
// Turns a store error into an exception that names the enrichment and carries the store's message,
// so callers get a usable document or don't continue.
json::Json readConfiguration(const store::IStore& documentStore, const char* document, const char* enrichment)
{
    auto read = documentStore.readDoc(base::Name(document));
    if (const auto* error = std::get_if<base::Error>(&read))
    {
        throw std::runtime_error(fmt::format(
            "Failed to register enrichment builder '{}': unable to read configuration: {}", enrichment, error->message));
    }
    // The variant is local and not const, so the document is moved out instead of copied.
    return std::get<json::Json>(std::move(read));
}
} // namespace

// The names are the exact keys for later lookups. Plain functions are registered as they are,
// while the get... calls run now and return builders made from the given dependencies. A name that
// is already taken keeps its first builder, and add reports nothing.
void registerStageBuilders(RegistryType& registry, const BuilderDeps& deps)
{
    using builders::StageBuilder;
    registry.add<StageBuilder>("check", builders::checkStageBuilder);
    registry.add<StageBuilder>("map", builders::mapStageBuilder);
    registry.add<StageBuilder>("normalize", builders::normalizeStageBuilder);
    registry.add<StageBuilder>("parse", builders::getParseBuilder(deps.logpar, deps.logparDebugLvl));
    registry.add<StageBuilder>("outputs", builders::outputsStageBuilder);
    registry.add<StageBuilder>("first_of", builders::firstOfStageBuilder);
    registry.add<StageBuilder>("file", builders::getFileOutputBuilder(deps.logManager, deps.rotationConfig));
    registry.add<StageBuilder>("kelto-indexer", builders::getIndexerOutputBuilder(deps.indexerConnector));
}

void registerOpBuilders(RegistryType& registry, const BuilderDeps& deps)
{
    builders::registerTransformationHelpers(registry);
    builders::registerFilterHelpers(registry);
    builders::registerLookupHelpers(registry, deps.kvdbManager, deps.geoManager);
}

// Each document is read before the builders that use it are added. If the IOC document can't be
// read, the exception leaves "geo" already registered.
void registerEnrichmentBuilders(RegistryType& registry, const BuilderDeps& deps, const store::IStore& documentStore)
{
    using builders::EnrichmentBuilder;
    const auto geoConfig = readConfiguration(documentStore, "enrichment/geo/0", "geo");
    registry.add<EnrichmentBuilder>("geo", builders::enrichment::getGeoEnrichmentBuilder(deps.geoManager, geoConfig));

    const auto iocConfig = readConfiguration(documentStore, "enrichment/ioc/0", "ioc");
    // All IOC types share the one configuration read above; each builder differs only in the type
    // name it is given, which is also its registry key.
    for (const auto& type : ioc::IOC_TYPES)
    {
        registry.add<EnrichmentBuilder>(
            std::string(type.name), builders::enrichment::getIocEnrichmentBuilder(deps.iocManager, iocConfig, type.name));
    }
}
} // namespace builder
