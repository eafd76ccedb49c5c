// The engine's text helpers: split, join, unescape, trims and case maps.
#include <base/utils/stringUtils.hpp>

#include <algorithm>
#include <cctype>

namespace base::utils
{
// Drops one leading and one trailing delimiter but keeps empty segments between others: "/a//b/"
// split at '/' gives "a", "" and "b". Empty text, or a lone delimiter, gives no segments.
std::vector<std::string> split(std::string_view text, char delimiter)
{
    std::vector<std::string> segments;
    if (text.empty())
    {
        return segments;
    }

    std::size_t pos = text.front() == delimiter ? 1 : 0;
    if (pos >= text.size())
    {
        return segments;
    }

    while (true)
    {
        const auto next = text.find(delimiter, pos);
        if (next == std::string_view::npos)
        {
            segments.emplace_back(text.substr(pos));
            return segments;
        }
        segments.emplace_back(text.substr(pos, next - pos));
        // The delimiter was the last byte, so no empty segment is added after it.
        if (next + 1 == text.size())
        {
            return segments;
        }
        pos = next + 1;
    }
}

std::vector<std::string> splitEscaped(std::string_view text, char delimiter, char escape)
{
    // Starting with one segment means that empty text yields one empty string, and leading or
    // trailing delimiters yield empty segments, unlike in split.
    std::vector<std::string> segments(1);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        // The escape disappears only before another escape or the delimiter. With ',' and '\', the
        // text `a\,b,c\n` gives `a,b` and `c\n`; an escape at the very end is kept as well.
        if (c == escape && i + 1 < text.size() && (text[i + 1] == escape || text[i + 1] == delimiter))
        {
            segments.back().push_back(text[i + 1]);
            ++i;
        }
        else if (c == escape)
        {
            segments.back().push_back(c);
        }
        else if (c == delimiter)
        {
            segments.emplace_back();
        }
        else
        {
            segments.back().push_back(c);
        }
    }
    return segments;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator, bool separatorFirst)
{
    std::string out;
    // An empty list gives empty text even when the separator is to come first; the early return
    // also protects `front()` and `begin() + 1` below.
    if (parts.empty())
    {
        return out;
    }
    // With "/" and the parts "a" and "b" this turns "a/b" into "/a/b".
    if (separatorFirst)
    {
        out.append(separator);
    }
    out.append(parts.front());
    for (auto it = parts.begin() + 1; it != parts.end(); ++it)
    {
        out.append(separator);
        out.append(*it);
    }
    return out;
}

std::string unescape(std::string_view text, char escape, std::string_view escapable)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        // Escapes are resolved in one pass from left to right, and a byte just written is not read
        // again: two escapes followed by an escapable byte become one escape and that byte.
        if (c == escape && i + 1 < text.size()
            && (text[i + 1] == escape || escapable.find(text[i + 1]) != std::string_view::npos))
        {
            out.push_back(text[i + 1]);
            ++i;
        }
        else
        {
            out.push_back(c);
        }
    }
    return out;
}

// `bytes` is a set of single bytes to strip in whatever order they occur, not a prefix to match.
// Text made up wholly of them becomes empty.
std::string trimStart(std::string_view text, std::string_view bytes)
{
    const auto first = text.find_first_not_of(bytes);
    return first == std::string_view::npos ? std::string {} : std::string {text.substr(first)};
}

std::string trimEnd(std::string_view text, std::string_view bytes)
{
    const auto last = text.find_last_not_of(bytes);
    return last == std::string_view::npos ? std::string {} : std::string {text.substr(0, last + 1)};
}

std::string trim(std::string_view text, std::string_view bytes)
{
    return trimStart(trimEnd(text, bytes), bytes);
}

namespace
{
// The cast to unsigned char matters because the <cctype> functions are undefined for negative
// values other than EOF, which a signed char holds for bytes from 0x80 up. Mapping goes byte by
// byte, so the length stays the same.
template<typename Map>
std::string mapBytes(std::string_view text, Map map)
{
    std::string out(text);
    std::transform(
        out.begin(), out.end(), out.begin(), [&](char c) { return static_cast<char>(map(static_cast<unsigned char>(c))); });
    return out;
}
} // namespace

std::string toLowerCase(std::string_view text)
{
    return mapBytes(text, [](unsigned char c) { return std::tolower(c); });
}

std::string toUpperCase(std::string_view text)
{
    return mapBytes(text, [](unsigned char c) { return std::toupper(c); });
}

std::string capitalize(std::string_view text)
{
    auto out = toLowerCase(text);
    if (!out.empty())
    {
        // The rest is already lowered, so "hELLO" becomes "Hello".
        out.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    }
    return out;
}

bool hasUpperCase(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
}

// Accepts ASCII digits alone: empty text, signs, blanks and decimal points all give false. It sets
// no limit on length, so a caller that converts the text must still handle overflow.
bool isNumber(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool replaceFirst(std::string& text, std::string_view from, std::string_view to)
{
    // An empty `from` is found at position 0, so `to` is inserted at the front and the result is
    // true.
    const auto pos = text.find(from);
    if (pos == std::string::npos)
    {
        return false;
    }
    text.replace(pos, from.size(), to);
    return true;
}

bool replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // The loop below searches from the start after each replacement, so a `to` that contains
    // `from`, such as "a" to "aa", would never end. These cases leave the text as it is and return
    // false.
    if (from.empty() || from == to || to.find(from) != std::string_view::npos)
    {
        return false;
    }
    bool replaced = false;
    // Searching afresh also catches matches that a replacement creates: removing "ab" from "aabb"
    // leaves "ab", which is then removed too.
    while (replaceFirst(text, from, to))
    {
        replaced = true;
    }
    return replaced;
}

namespace
{
int hexValue(char c, bool upperCaseOnly)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    if (!upperCaseOnly && c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    return -1;
}
} // namespace

std::optional<std::string> hexDecode(std::string_view text, bool upperCaseOnly)
{
    // Two digits make one byte, so an odd length can't be decoded. Empty text passes and decodes
    // to an empty string, not to nullopt.
    if (text.size() % 2 != 0)
    {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        const int high = hexValue(text[i], upperCaseOnly);
        const int low = hexValue(text[i + 1], upperCaseOnly);
        if (high < 0 || low < 0)
        {
            return std::nullopt;
        }
        // "4a" gives 4 and 10, which combine to 0x4A, the letter J.
        out.push_back(static_cast<char>((high << 4) | low));
    }
    return out;
}

std::optional<std::string> hexToAscii(std::string_view text)
{
    auto bytes = hexDecode(text, false);
    // A failed decode skips this test and is returned as nullopt; a decoded byte from 0x80 up
    // turns the result into nullopt.
    if (bytes && std::any_of(bytes->begin(), bytes->end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> hexToUtf8(std::string_view text, bool upperCaseOnly)
{
    auto bytes = hexDecode(text, upperCaseOnly);
    if (bytes && !isValidUtf8(*bytes))
    {
        return std::nullopt;
    }
    return bytes;
}
} // namespace base::utils

namespace base::utils::string
{
std::string truncateWithSize(std::string_view text, std::uint64_t limit)
{
    if (text.size() <= limit)
    {
        return std::string {text};
    }
    // The limit covers the kept bytes, not the note added after them: "abcdef" with limit 3
    // becomes "abc... (6 bytes)". The cut counts bytes and may fall inside a multi-byte character.
    std::string out {text.substr(0, limit)};
    out.append("... (").append(std::to_string(text.size())).append(" bytes)");
    return out;
}
} // namespace base::utils::string
