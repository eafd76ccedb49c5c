// The helper registration the builder core calls when it fills its registry.
#pragma once
#include <memory>

#include "builders/types.hpp"

namespace kvdbstore
{
class IKVDBManager;
}

namespace geo
{
class IManager;
}

namespace builder::builders
{
// Adds the map and transform helpers that need no service of their own under
// their asset names, kinds and result-type tokens.
void registerTransformationHelpers(RegistryType& registry);

// Adds the filter helpers of check stages under their asset names, with the
// tokens their targets are checked with.
void registerFilterHelpers(RegistryType& registry);

// Adds the KVDB helpers over the key-value database manager and "geoip" and
// "asn" over the geolocation manager.
void registerLookupHelpers(RegistryType& registry,
                           const std::shared_ptr<kvdbstore::IKVDBManager>& kvdbManager,
                           const std::shared_ptr<geo::IManager>& geoManager);
} // namespace builder::builders
