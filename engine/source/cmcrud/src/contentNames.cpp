// Asset names, types, UUIDs, resource titles and origin spaces read and checked.
#include <cmcrud/contentNames.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include <base/utils/stringUtils.hpp>
#include <cmstore/dataType/identifier.hpp>

namespace cm::crud
{
namespace
{
bool isAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
} // namespace

base::Name getAssetName(const json::Json& document)
{
    const auto name = document.getString("/name");
    if (!name || name->empty())
    {
        throw std::runtime_error("Missing or empty asset name at JSON path '/name'");
    }
    return base::Name(base::utils::split(*name, '/'));
}

void checkAssetType(const base::Name& assetName, std::string_view type)
{
    if (assetName.parts().front() != type)
    {
        throw std::runtime_error(
            fmt::format("Asset name '{}' does not match resource type '{}'", assetName.fullName(), type));
    }
}

std::string getAssetUUID(const json::Json& document, const base::Name& assetName)
{
    const auto uuid = document.getString("/id");
    if (!uuid || uuid->empty())
    {
        throw std::runtime_error(
            fmt::format("Asset '{}' is missing required UUID at JSON path '{}'", assetName.fullName(), "/id"));
    }
    if (!cm::store::isValidIdentifier(*uuid))
    {
        throw std::runtime_error(fmt::format("Asset '{}' has an invalid UUID at JSON path '{}': {}",
                                             assetName.fullName(), "/id", cm::store::IDENTIFIER_RULE));
    }
    return *uuid;
}

void checkResourceTitle(std::string_view name, std::string_view resource)
{
    const bool valid = !name.empty()
                       && std::all_of(name.begin(), name.end(),
                                      [](char c) { return isAsciiAlnum(c) || c == '_' || c == '-'; });
    if (!valid)
    {
        throw std::runtime_error(fmt::format("Invalid resource name: '{}' for resource '{}'",
                                             base::utils::string::truncateWithSize(name, 128), resource));
    }
}

void validateOriginSpace(std::string_view space)
{
    const bool valid =
        !space.empty() && std::all_of(space.begin(), space.end(), [](char c) { return isAsciiAlnum(c) || c == '_'; });
    if (!valid)
    {
        throw std::runtime_error(fmt::format(
            "'origin_space' contains invalid characters: '{}'. Only alphanumeric and underscores are allowed.",
            base::utils::string::truncateWithSize(space, 128)));
    }
}
} // namespace cm::crud
