// The namespace name check and the reserved names.
#include <cmstore/namespaceId.hpp>

#include <algorithm>
#include <stdexcept>

#include <base/utils/stringUtils.hpp>

#include "plainName.hpp"

namespace cm::store
{
NamespaceId::NamespaceId(std::string_view text)
    : m_text(text)
{
    if (!isPlainName(m_text))
    {
        // The refused text may be of any length, so the message carries a shortened form.
        throw std::runtime_error("Invalid namespace ID: " + base::utils::string::truncateWithSize(text, 128));
    }
}

// Each entry runs the checking constructor during static initialization, so a reserved name that
// broke the plain name rule would throw there.
const std::vector<NamespaceId> RESERVED_NAMESPACES {NamespaceId("output"), NamespaceId("system"), NamespaceId("default")};

bool isReservedNamespace(const NamespaceId& id)
{
    return std::find(RESERVED_NAMESPACES.begin(), RESERVED_NAMESPACES.end(), id) != RESERVED_NAMESPACES.end();
}
} // namespace cm::store
