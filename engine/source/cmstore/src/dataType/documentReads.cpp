// The UUID and string list reads the content records share.
#include "dataType/documentReads.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include <cmstore/dataType/identifier.hpp>

namespace cm::store::dataType
{
std::string readRecordUUID(const json::Json& document, bool uuidRequired, const char* missing)
{
    auto uuid = document.getString("/id");
    if (!uuid && uuidRequired)
    {
        throw std::runtime_error(missing);
    }
    return uuid.value_or("");
}

void checkRecordUUID(const std::string& uuid, bool uuidRequired, std::string_view kind)
{
    if (uuid.empty())
    {
        if (uuidRequired)
        {
            throw std::runtime_error(fmt::format("{} UUID cannot be empty", kind));
        }
        return;
    }
    if (!isValidIdentifier(uuid))
    {
        throw std::runtime_error(fmt::format("{} UUID is not a valid identifier: {}", kind, IDENTIFIER_RULE));
    }
}

std::vector<std::string> readStringList(const json::Json& document, std::string_view path, std::string_view notString)
{
    // Counted as the size of whatever is there, so a missing or scalar value
    // fails with the document's own message.
    const auto count = document.size(path);
    std::vector<std::string> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        auto item = document.getString(fmt::format("{}/{}", path, i));
        if (!item)
        {
            throw std::runtime_error(fmt::format(fmt::runtime(notString), i));
        }
        items.push_back(std::move(*item));
    }
    return items;
}
} // namespace cm::store::dataType
