// The KVDB record's construction checks and its reading from a document.
#include <cmstore/dataType/kvdb.hpp>

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include <cmstore/dataType/identifier.hpp>

#include "dataType/documentReads.hpp"

namespace cm::store::dataType
{
// Builds KVDB records from separate values or from a JSON document. fromJson requires the fields
// to be present and passes them to the constructor, which checks the UUID, the name and that the
// content is an object. A failed check throws std::runtime_error, so no partly valid record comes
// out.
KVDB::KVDB(std::string uuid, std::string name, json::Json content, bool enabled, bool uuidRequired)
    : m_uuid(std::move(uuid))
    , m_name(std::move(name))
    , m_content(std::move(content))
    , m_enabled(enabled)
{
    checkRecordUUID(m_uuid, uuidRequired, "KVDB");
    if (m_name.empty())
    {
        throw std::runtime_error("KVDB name cannot be empty");
    }
    // getJson in fromJson only establishes that some content exists; a list or a number is refused
    // here, with its type named in the message.
    if (!m_content.isObject())
    {
        throw std::runtime_error(
            fmt::format("KVDB content must be a JSON object but got '{}'", m_content.typeName()));
    }
}

KVDB KVDB::fromJson(const json::Json& document, bool uuidRequired)
{
    auto uuid = readRecordUUID(document, uuidRequired, "KVDB JSON must have a valid id");
    auto name = document.getString("/metadata/title");
    if (!name)
    {
        throw std::runtime_error("KVDB JSON must have a valid name");
    }
    auto content = document.getJson("/content");
    if (!content)
    {
        throw std::runtime_error("KVDB JSON must have a valid content object");
    }
    const auto enabled = document.getBool("/enabled");
    if (!enabled)
    {
        throw std::runtime_error("KVDB JSON must have a valid enabled field");
    }
    // An empty title gets this far and is refused by the constructor.
    return {std::move(uuid), std::move(*name), std::move(*content), *enabled, uuidRequired};
}
} // namespace cm::store::dataType
