// Dotted field paths split into member names, for the code that takes field names.
#pragma once
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// A dotted field path (a.b.c, "\" escaping a dot or a backslash) split into
// its member names. One leading dot is dropped; "." and "" name the root.
class DotPath
{
public:
    DotPath() = default;
    DotPath(std::string_view text);
    DotPath(const std::string& text);
    DotPath(const char* text);

    const std::string& str() const { return m_text; }
    const std::vector<std::string>& parts() const { return m_parts; }
    auto begin() const { return m_parts.cbegin(); }
    auto end() const { return m_parts.cend(); }

    bool operator==(const DotPath& other) const { return m_text == other.m_text; }

    friend std::ostream& operator<<(std::ostream& os, const DotPath& path) { return os << path.m_text; }

private:
    std::string m_text;
    std::vector<std::string> m_parts;
};
