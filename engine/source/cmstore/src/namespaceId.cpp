#include <cmstore/namespaceId.hpp>

#include <algorithm>
#include <stdexcept>

#include <base/utils/stringUtils.hpp>

namespace cm::store
{
namespace
{
bool isNamespaceByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
} // namespace

NamespaceId::NamespaceId(std::string_view text)
    : m_text(text)
{
    if (m_text.empty() || !std::all_of(m_text.begin(), m_text.end(), [](char c) { return isNamespaceByte(c); }))
    {
        throw std::runtime_error("Invalid namespace ID: " + base::utils::string::truncateWithSize(text, 128));
    }
}

const std::vector<NamespaceId> RESERVED_NAMESPACES {NamespaceId("output"), NamespaceId("system"), NamespaceId("default")};

bool isReservedNamespace(const NamespaceId& id)
{
    return std::find(RESERVED_NAMESPACES.begin(), RESERVED_NAMESPACES.end(), id) != RESERVED_NAMESPACES.end();
}
} // namespace cm::store
