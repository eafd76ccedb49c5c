// Resource file paths and names, and the UUID of new content.
#include "resourceFiles.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include <base/utils/identifiers.hpp>
#include <cmstore/dataType/identifier.hpp>

namespace cm::store
{
namespace
{
constexpr std::string_view FORBIDDEN_BYTES = "\\/:*?\"<>| ";
constexpr std::string_view EXTENSION = ".json";

// The 255 limit is measured before the extension is added: a name of 252 characters passes here
// and yields a 257-byte file name, left to the file system to refuse.
bool isValidFileName(const std::string& name)
{
    return !name.empty() && name.size() <= 255 && name != "." && name != ".."
           && std::none_of(name.begin(),
                           name.end(),
                           [](char c)
                           {
                               // Plain char may be signed, and a UTF-8 byte such as 0xC3 would
                               // then be negative and fall under 32; the cast lets it pass.
                               const auto byte = static_cast<unsigned char>(c);
                               return byte < 32 || byte == 127 || FORBIDDEN_BYTES.find(c) != std::string_view::npos;
                           });
}
} // namespace

std::filesystem::path resourceFilePath(const std::filesystem::path& storage, const std::string& name, ResourceType type)
{
    auto fileName = name;
    // Done before the check, which forbids "/": "decoder/a/0" becomes "decoder_a_0". The mapping
    // is not one to one, as "a/b" and "a_b" share a file.
    std::replace(fileName.begin(), fileName.end(), '/', '_');
    if (!isValidFileName(fileName))
    {
        throw std::runtime_error(
            fmt::format("Invalid resource name: '{}' for resource '{}'", name, resourceTypeToString(type)));
    }
    const auto directory = resourceTypeDirectory(type);
    if (!directory)
    {
        throw std::runtime_error("Unsupported resource type for path retrieval");
    }
    return storage / *directory / (fileName + std::string(EXTENSION));
}

std::string resourceNameFromFile(const std::string& fileName, ResourceType type)
{
    // The <= also refuses a file called just ".json", whose name would be empty.
    if (fileName.size() <= EXTENSION.size()
        || fileName.compare(fileName.size() - EXTENSION.size(), EXTENSION.size(), EXTENSION) != 0)
    {
        throw std::runtime_error("Invalid file extension");
    }
    auto name = fileName.substr(0, fileName.size() - EXTENSION.size());
    // Only these types get their slashes back, at the first and last underscore:
    // "decoder_apache_access_0" becomes "decoder/apache_access/0". With fewer than two
    // underscores, or for other types, the name stays as it is.
    if (type == ResourceType::DECODER || type == ResourceType::OUTPUT || type == ResourceType::FILTER)
    {
        const auto first = name.find('_');
        const auto last = name.rfind('_');
        if (first != std::string::npos && first != last)
        {
            name[first] = '/';
            name[last] = '/';
        }
    }
    return name;
}

std::string contentUUID(json::Json& content)
{
    if (!content.isObject())
    {
        throw std::runtime_error("Content is not a valid JSON object");
    }
    if (auto uuid = content.getString("/id"))
    {
        if (!isValidIdentifier(*uuid))
        {
            throw std::runtime_error(
                fmt::format("Resource UUID at '/id' is not a valid identifier: {}", IDENTIFIER_RULE));
        }
        return std::move(*uuid);
    }
    auto uuid = base::utils::generateUUIDv4();
    // Written into the caller's object, so that storing it afterwards keeps the UUID; an "/id"
    // that is not a string is replaced here.
    content.setString(uuid, "/id");
    return uuid;
}
} // namespace cm::store
