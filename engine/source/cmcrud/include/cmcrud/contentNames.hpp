// Names, ids and titles read and checked from content documents, for the content service.
#pragma once
#include <string>
#include <string_view>

#include <base/json.hpp>
#include <base/name.hpp>

// Names and identifiers read from content documents; failures are
// std::runtime_error naming the broken rule.
namespace cm::crud
{
// The asset's "/name" as a resource name.
base::Name getAssetName(const json::Json& document);

// The name's first part is the type name ("decoder", "output", "filter").
void checkAssetType(const base::Name& assetName, std::string_view type);

// The asset's "/id", a valid identifier.
std::string getAssetUUID(const json::Json& document, const base::Name& assetName);

// Integration and key-value database names: ASCII letters, digits, "_" and "-".
void checkResourceTitle(std::string_view name, std::string_view resource);

// Origin spaces: ASCII letters, digits and "_".
void validateOriginSpace(std::string_view space);
} // namespace cm::crud
