// The resource type table: names and directories both ways.
#include <cmstore/resourceType.hpp>

#include <array>

namespace cm::store
{
namespace
{
// The views refer to string literals, so those the lookups return stay valid for the whole
// program.
struct TypeNames
{
    ResourceType type;
    std::string_view name;
    std::string_view directory;
};

// UNDEFINED has no row, which is what sends it to the fallback of the lookups by type. A new type
// needs one row here for all four lookups.
constexpr std::array<TypeNames, 5> TYPES {{{ResourceType::DECODER, "decoder", "decoders"},
                                           {ResourceType::OUTPUT, "output", "outputs"},
                                           {ResourceType::FILTER, "filter", "filters"},
                                           {ResourceType::INTEGRATION, "integration", "integrations"},
                                           {ResourceType::KVDB, "kvdb", "kvdbs"}}};
} // namespace

// UNDEFINED and values outside the table give "undefined" instead of an error, so the result can
// go straight into a message.
std::string_view resourceTypeToString(ResourceType type)
{
    for (const auto& entry : TYPES)
    {
        if (entry.type == type)
        {
            return entry.name;
        }
    }
    return "undefined";
}

// The match is exact and case-sensitive, so "Decoder" gives UNDEFINED.
ResourceType resourceTypeFromString(std::string_view text)
{
    for (const auto& entry : TYPES)
    {
        if (entry.name == text)
        {
            return entry.type;
        }
    }
    return ResourceType::UNDEFINED;
}

// Empty for a type without a row; resourceFilePath turns that into an exception.
std::optional<std::string_view> resourceTypeDirectory(ResourceType type)
{
    for (const auto& entry : TYPES)
    {
        if (entry.type == type)
        {
            return entry.directory;
        }
    }
    return std::nullopt;
}

std::optional<ResourceType> resourceTypeFromDirectory(std::string_view directory)
{
    for (const auto& entry : TYPES)
    {
        if (entry.directory == directory)
        {
            return entry.type;
        }
    }
    return std::nullopt;
}
} // namespace cm::store
