// The checked name of a content namespace, and the reserved names.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cm::store
{
// Name of a content namespace and of its directory: non-empty, ASCII letters,
// digits and "_" only, so it is always one plain path component.
class NamespaceId
{
public:
    // Throws std::runtime_error "Invalid namespace ID: <text cut at 128 bytes>".
    explicit NamespaceId(std::string_view text);

    const std::string& toStr() const { return m_text; }

    bool operator==(const NamespaceId& other) const = default;

private:
    std::string m_text;
};

// Names the content store never registers.
extern const std::vector<NamespaceId> RESERVED_NAMESPACES;

bool isReservedNamespace(const NamespaceId& id);
} // namespace cm::store

template<>
struct std::hash<cm::store::NamespaceId>
{
    std::size_t operator()(const cm::store::NamespaceId& id) const noexcept
    {
        return std::hash<std::string> {}(id.toStr());
    }
};
