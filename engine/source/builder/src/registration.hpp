// The registry filling the builder's constructor calls.
#pragma once
#include <builder/builderDeps.hpp>
#include <store/istore.hpp>

#include "builders/types.hpp"

namespace builder
{
// "check", "map", "normalize", "parse", "outputs", "first_of", "file", "kelto-indexer".
void registerStageBuilders(RegistryType& registry, const BuilderDeps& deps);

// Every helper operation under its name.
void registerOpBuilders(RegistryType& registry, const BuilderDeps& deps);

// "geo" and one per IOC type, configured from "enrichment/geo/0" and "enrichment/ioc/0".
void registerEnrichmentBuilders(RegistryType& registry, const BuilderDeps& deps, const store::IStore& documentStore);
} // namespace builder
