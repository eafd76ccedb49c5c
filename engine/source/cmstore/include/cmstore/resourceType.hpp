// The content resource types, their names and directories.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace cm::store
{
enum class ResourceType : std::uint8_t
{
    UNDEFINED = 0,
    DECODER = 1,
    OUTPUT = 2,
    FILTER = 3,
    INTEGRATION = 4,
    KVDB = 5
};

// "decoder", "output", "filter", "integration", "kvdb"; "undefined" otherwise.
std::string_view resourceTypeToString(ResourceType type);

// The inverse of resourceTypeToString; any other text is UNDEFINED.
ResourceType resourceTypeFromString(std::string_view text);

// Sub-directory of a namespace holding the type's files; none for UNDEFINED.
std::optional<std::string_view> resourceTypeDirectory(ResourceType type);

// The type whose sub-directory has that name, if any.
std::optional<ResourceType> resourceTypeFromDirectory(std::string_view directory);
} // namespace cm::store
