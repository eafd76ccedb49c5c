#pragma once
#include <string>
#include <utility>

namespace cm::store
{
// Identifier of a content namespace.
class NamespaceId
{
public:
    explicit NamespaceId(std::string text)
        : m_text(std::move(text))
    {
    }

    const std::string& toStr() const { return m_text; }

private:
    std::string m_text;
};
} // namespace cm::store
