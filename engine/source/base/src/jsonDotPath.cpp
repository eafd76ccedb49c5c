// Splits a dotted field path into member names, with backslash escapes.
#include <base/jsonDotPath.hpp>

#include <stdexcept>

#include <base/utils/stringUtils.hpp>

// Drops one leading dot, so ".a.b" and "a.b" give the same parts. Text that is then empty, from ""
// or ".", yields no parts and no error, while an empty part among split ones throws.
DotPath::DotPath(std::string_view text)
    : m_text(text)
{
    if (!m_text.empty() && m_text.front() == '.')
    {
        m_text.erase(0, 1);
    }
    if (m_text.empty())
    {
        return;
    }
    m_parts = base::utils::splitEscaped(m_text, '.', '\\');
    for (const auto& part : m_parts)
    {
        if (part.empty())
        {
            throw std::runtime_error("DotPath cannot have empty parts");
        }
    }
}

DotPath::DotPath(const std::string& text)
    : DotPath(std::string_view(text))
{
}

DotPath::DotPath(const char* text)
    : DotPath(std::string_view(text))
{
}
