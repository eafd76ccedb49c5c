/*
 * Builds a KVDB by moving the arguments into its members, then checks m_content, not the
 * moved-from parameter, and throws unless it is a JSON object.
 */
#include <cmstore/dataType/kvdb.hpp>

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace cm::store::dataType
{
KVDB::KVDB(std::string uuid, std::string name, json::Json content, bool enabled)
    : m_uuid(std::move(uuid))
    , m_name(std::move(name))
    , m_content(std::move(content))
    , m_enabled(enabled)
{
    if (!m_content.isObject())
    {
        throw std::runtime_error(
            fmt::format("KVDB content must be a JSON object but got '{}'", m_content.typeName()));
    }
}
} // namespace cm::store::dataType
