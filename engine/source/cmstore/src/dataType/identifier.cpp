// The identifier rule and the UUID list check.
#include <cmstore/dataType/identifier.hpp>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

namespace cm::store
{
// Decides which texts may serve as identifiers, alone or in a list: 1 to 256 bytes with no ASCII
// control characters. The length counts bytes, so multibyte characters use up more of it.
bool isValidIdentifier(std::string_view text)
{
    return !text.empty() && text.size() <= 256
           && std::none_of(text.begin(),
                           text.end(),
                           [](char c)
                           {
                               // Where char is signed, a UTF-8 byte such as 0xC3 would be negative
                               // and pass for a control character; as unsigned it is 195.
                               const auto byte = static_cast<unsigned char>(c);
                               return byte < 32 || byte == 127;
                           });
}

void checkUUIDList(const std::vector<std::string>& uuids, std::string_view label)
{
    // The views borrow from uuids, which outlives the set. An empty list passes.
    std::unordered_set<std::string_view> seen;
    for (const auto& uuid : uuids)
    {
        if (!isValidIdentifier(uuid))
        {
            throw std::runtime_error(fmt::format("{} UUID is not a valid identifier: {}", label, IDENTIFIER_RULE));
        }
        if (!seen.insert(uuid).second)
        {
            throw std::runtime_error(fmt::format("Duplicate {} UUID: {}", label, uuid));
        }
    }
}
} // namespace cm::store
