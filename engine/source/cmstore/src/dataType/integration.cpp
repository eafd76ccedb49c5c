// The integration record's construction checks and its reading from a document.
#include <cmstore/dataType/integration.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <cmstore/dataType/identifier.hpp>

#include "dataType/documentReads.hpp"

namespace cm::store::dataType
{
namespace
{
// Builds integration records that are valid once constructed. fromJson checks that the fields are
// present and have the right type, then hands them to the constructor, which checks the values, so
// records built directly meet the same value rules. A failed check throws std::runtime_error, and
// the first one met ends the construction. The category must match one of these names exactly, so
// "Security" is refused.
constexpr std::array<std::string_view, 8> CATEGORIES {"access-management",
                                                      "applications",
                                                      "cloud-services",
                                                      "network-activity",
                                                      "other",
                                                      "security",
                                                      "system-activity",
                                                      "unclassified"};
} // namespace

Integration::Integration(std::string uuid,
                         std::string name,
                         bool enabled,
                         std::string category,
                         std::optional<std::string> defaultParent,
                         std::vector<std::string> kvdbs,
                         std::vector<std::string> decoders,
                         bool uuidRequired)
    : m_uuid(std::move(uuid))
    , m_name(std::move(name))
    , m_enabled(enabled)
    , m_category(std::move(category))
    , m_defaultParent(std::move(defaultParent))
    , m_kvdbs(std::move(kvdbs))
    , m_decoders(std::move(decoders))
{
    // The checks read the members because the parameters have already been moved from.
    checkRecordUUID(m_uuid, uuidRequired, "Integration");
    if (m_name.empty())
    {
        throw std::runtime_error("Integration name cannot be empty");
    }
    if (m_category.empty())
    {
        throw std::runtime_error("Integration category cannot be empty");
    }
    if (std::find(CATEGORIES.begin(), CATEGORIES.end(), m_category) == CATEGORIES.end())
    {
        throw std::runtime_error("Integration category is not valid: " + m_category);
    }
    // No parent at all is accepted, but a present one must be a valid identifier, which also rules
    // out an empty text.
    if (m_defaultParent && !isValidIdentifier(*m_defaultParent))
    {
        throw std::runtime_error(
            fmt::format("Integration default parent is not a valid identifier: {}", IDENTIFIER_RULE));
    }
    // Duplicates are looked for within one list at a time, so a UUID found in both lists is not
    // reported.
    checkUUIDList(m_decoders, "Decoder");
    checkUUIDList(m_kvdbs, "KVDB");
}

Integration Integration::fromJson(const json::Json& document, bool uuidRequired)
{
    // With uuidRequired false a missing id becomes the empty text, which the constructor accepts
    // only under the same flag; that is why the flag is passed on below.
    auto uuid = readRecordUUID(document, uuidRequired, "Integration JSON must have a valid id");
    auto name = document.getString("/metadata/title");
    if (!name)
    {
        throw std::runtime_error("Integration JSON must have a valid name");
    }
    const auto enabled = document.getBool("/enabled");
    if (!enabled)
    {
        throw std::runtime_error("Integration JSON must have a valid enabled flag");
    }
    auto category = document.getString("/category");
    if (!category)
    {
        throw std::runtime_error("Integration JSON must have a valid category");
    }
    // Both lists must be present, though they may be empty: a missing one fails when its size is
    // taken.
    auto decoders = readStringList(document, "/decoders", "Decoder at index {} is not a valid string");
    auto kvdbs = readStringList(document, "/kvdbs", "KVDB at index {} is not a valid string");
    auto defaultParent = document.getString("/default_parent");
    // Checked ahead of the constructor to give an empty parent its own message.
    if (defaultParent && defaultParent->empty())
    {
        throw std::runtime_error("Integration default parent cannot be empty");
    }
    // The KVDB list comes before the decoder list here, the reverse of the reading order above.
    // Both have the same type, so a swap would still compile.
    return {std::move(uuid),
            std::move(*name),
            *enabled,
            std::move(*category),
            std::move(defaultParent),
            std::move(kvdbs),
            std::move(decoders),
            uuidRequired};
}
} // namespace cm::store::dataType
