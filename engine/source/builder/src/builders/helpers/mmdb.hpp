// Declares the geoip and asn helpers over the geo manager, for the registration.
#pragma once
#include <memory>

#include <geo/imanager.hpp>

#include "builders/types.hpp"

// geoip($ip) / asn($ip): the location or AS facts of the address in the
// city or ASN database, as an object.
namespace builder::builders::mmdb
{
MapBuilder getMMDBGeoBuilder(std::shared_ptr<geo::IManager> geoManager);
MapBuilder getMMDBASNBuilder(std::shared_ptr<geo::IManager> geoManager);
} // namespace builder::builders::mmdb
