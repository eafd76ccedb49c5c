// The geo and IOC enrichment builders, registered by the builder core.
#pragma once
#include <memory>
#include <string_view>

#include <base/json.hpp>

#include "builders/types.hpp"

namespace geo
{
class IManager;
}

namespace ioc::kvdb
{
class IKVDBManager;
}

// The enrichment builders the builder core registers: "geo" and one per IOC
// type name. Both parse their configuration document at once and throw
// std::runtime_error for a bad one.
namespace builder::builders::enrichment
{
// From "enrichment/geo/0"; each call of the builder makes the stage "enrichment/Geo".
EnrichmentBuilder getGeoEnrichmentBuilder(std::shared_ptr<geo::IManager> geoManager, const json::Json& config);

// From "enrichment/ioc/0"; each call makes the stage "enrichment/IOC/<type>".
EnrichmentBuilder getIocEnrichmentBuilder(std::shared_ptr<ioc::kvdb::IKVDBManager> iocManager,
                                          const json::Json& config,
                                          std::string_view iocType);
} // namespace builder::builders::enrichment
