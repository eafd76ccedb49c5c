// Writes one parsed value under a dotted key as nested members, with the escape rules
// and the depth limit of key-value and delimited records.
#include "dottedField.hpp"

#include <algorithm>

namespace hlp::parsers
{
namespace
{
// Turns a dotted key into a slash path and writes one value there through writeField, the common
// body of both writeDottedField overloads, which differ only in the callables that set a string or
// a null. The path is converted and its depth tested before either callable runs, so a refused key
// leaves the target untouched. hasEscapes and removeEscapes both find escapable texts through
// escapedAt, so they agree on what counts as an escape.
constexpr size_t kMaxDepth = 256;

bool tooDeep(std::string_view path)
{
    // Counts separators after the dots are converted: "/a.b" arrives as "/a/b" and counts 2.
    // Exactly 256 still passes.
    return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) > kMaxDepth;
}

// Length of the escapable text starting at pos, 0 when none does.
size_t escapedAt(std::string_view value, size_t pos, const EscapeRule& rule)
{
    for (const auto& text : rule.escapable)
    {
        // An empty entry matches everywhere and would end the search with 0 before later texts are
        // tried.
        if (!text.empty() && value.substr(pos).starts_with(text))
        {
            return text.size();
        }
    }
    return 0;
}

template<typename Write, typename WriteNull>
bool writeField(std::string_view path,
                std::string_view value,
                bool escaped,
                const EscapeRule& rule,
                Write write,
                WriteNull writeNull)
{
    const auto slashed = dotsToSlashes(path);
    if (tooDeep(slashed))
    {
        return false;
    }
    // Tested before escaped, so a quoted field with nothing between its quotes becomes null too,
    // not an empty string.
    if (value.empty())
    {
        writeNull(slashed);
    }
    else if (escaped)
    {
        write(removeEscapes(value, rule), slashed);
    }
    else
    {
        write(value, slashed);
    }
    return true;
}
} // namespace

std::string dotsToSlashes(std::string_view path)
{
    std::string slashed;
    slashed.reserve(path.size());
    for (const char c : path)
    {
        if (c == '.')
        {
            slashed.push_back('/');
        }
        else if (c == '~')
        {
            // A key from the event is a member name: a bare "~" would make the pointer invalid.
            slashed += "~0";
        }
        else
        {
            slashed.push_back(c);
        }
    }
    return slashed;
}

bool hasEscapes(std::string_view value, const EscapeRule& rule)
{
    for (size_t i = 0; i + 1 < value.size(); ++i)
    {
        if (value[i] == rule.escape && escapedAt(value, i + 1, rule) > 0)
        {
            return true;
        }
    }
    return false;
}

std::string removeEscapes(std::string_view value, const EscapeRule& rule)
{
    std::string result;
    result.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
    {
        if (value[i] == rule.escape && i + 1 < value.size() && escapedAt(value, i + 1, rule) > 0)
        {
            // Steps over the escape so that the next character is copied without being tested as
            // an escape itself: with a quote as both escape and escapable text, four quotes in a
            // row give two.
            ++i;
        }
        result.push_back(value[i]);
    }
    return result;
}

bool writeDottedField(json::PathWriter& writer, std::string_view path, std::string_view value, bool escaped,
                      const EscapeRule& rule)
{
    return writeField(
        path,
        value,
        escaped,
        rule,
        [&writer](std::string_view text, const std::string& at) { writer.setString(text, at); },
        [&writer](const std::string& at) { writer.setNull(at); });
}

bool writeDottedField(json::Json& document, std::string_view path, std::string_view value, bool escaped,
                      const EscapeRule& rule)
{
    return writeField(
        path,
        value,
        escaped,
        rule,
        [&document](std::string_view text, const std::string& at) { document.setStringKeyPath(text, at); },
        [&document](const std::string& at) { document.setNullKeyPath(at); });
}
} // namespace hlp::parsers
