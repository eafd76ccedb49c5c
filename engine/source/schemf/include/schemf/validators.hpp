// Declares the value validators of every schema type and the wrapper for array values.
#pragma once
#include <schemf/dateValidators.hpp>

// The value checks of every schema type. A validator looks at one value
// without converting it and answers with the reason it refuses it.
namespace schemf
{
// Checks each element of an array (the first refusal wins, an empty array
// passes); any other value is checked as it is.
ValueValidator asArray(ValueValidator validator);

namespace validators
{
ValueValidator getBoolValidator();
ValueValidator getByteValidator();
ValueValidator getShortValidator();
ValueValidator getIntegerValidator();
ValueValidator getLongValidator();
ValueValidator getFloatValidator();
ValueValidator getDoubleValidator();
ValueValidator getUnsignedLongValidator();
ValueValidator getStringValidator();
ValueValidator getObjectValidator();
// Refuses everything: the type takes no value the engine can check.
ValueValidator getIncompatibleValidator();
ValueValidator getIpValidator();
// Base64 text that the binary field parser takes whole.
ValueValidator getBinaryValidator();
// lat/lon or GeoJSON objects, "lat,lon", "POINT(lon lat)" or geohash
// strings, a [lon, lat] array or an array of such points.
ValueValidator getGeoValidator();
} // namespace validators
} // namespace schemf
