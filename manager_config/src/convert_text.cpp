// The conversion of the configuration's element texts into booleans, numbers and strings.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "convert.hpp"

namespace manager_config
{
namespace
{
// Compares byte by byte. The casts matter because std::tolower has undefined behaviour for a
// negative char, which bytes above 127 can be.
bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        {
            return false;
        }
    }
    return true;
}

// Only "yes" and "no" count, in any letter case. "true" gives no value, so convertText goes on to
// its next rule.
std::optional<bool> toBoolean(std::string_view text)
{
    if (equalsIgnoreCase(text, "yes"))
        return true;
    if (equalsIgnoreCase(text, "no"))
        return false;
    return std::nullopt;
}

// The text matches ^[-+]?(0|[1-9][0-9]*)$. Checked by hand: std::regex
// recurses once per character and a long number would overflow the stack.
bool isIntegerText(std::string_view text)
{
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
    {
        text.remove_prefix(1);
    }
    // Rejects an empty text, a lone sign and leading zeros: "0" and "-0" pass, while "007" does
    // not and so keeps its spelling as a string.
    if (text.empty() || (text.front() == '0' && text.size() > 1))
    {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> toInteger(std::string_view text)
{
    if (!isIntegerText(text))
    {
        return std::nullopt;
    }
    // std::from_chars accepts a leading minus but not a plus. front() is valid here because
    // isIntegerText has refused empty texts.
    if (text.front() == '+')
    {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A well-formed number can still be out of range: "9223372036854775808" is one above the
    // largest int64 and gives no value, so it stays text instead of wrapping.
    if (error != std::errc() || end != text.data() + text.size())
    {
        return std::nullopt;
    }
    return value;
}

// The enum's own spelling of a text, when exactly one element matches it
// case-insensitively.
std::optional<std::string_view> enumSpelling(std::string_view text, const rapidjson::Value& values)
{
    std::optional<std::string_view> found;
    int matches = 0;
    for (const auto& value : values.GetArray())
    {
        if (!value.IsString())
        {
            continue;
        }
        std::string_view candidate(value.GetString(), value.GetStringLength());
        if (candidate == text)
        {
            // The text already has an enum's spelling, so the caller stores it unchanged, even if
            // other elements differ from it only by case.
            return std::nullopt;
        }
        if (equalsIgnoreCase(candidate, text))
        {
            found = candidate;
            ++matches;
        }
    }
    // With the values "Red" and "RED", the text "red" matches twice. Neither is preferred, and the
    // text stays as written.
    return matches == 1 ? found : std::nullopt;
}

void setString(rapidjson::Value& out, std::string_view text, Allocator& allocator)
{
    // An empty view may have no data at all, and RapidJSON copies from it.
    out.SetString(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}
} // namespace

// Tries the hints in a fixed order, boolean, integer, enum, and the first that fits wins. A text
// that fits none becomes a string with no error, and so does "1.5" under a number hint, because
// only integers are recognised.
void convertText(std::string_view text, const SchemaHints& hints, rapidjson::Value& out, Allocator& allocator)
{
    if (hints.isBoolean)
    {
        if (auto flag = toBoolean(text))
        {
            out.SetBool(*flag);
            return;
        }
    }
    if (hints.isInteger || hints.isNumber)
    {
        if (auto number = toInteger(text))
        {
            out.SetInt64(*number);
            return;
        }
    }
    if (hints.enumValues != nullptr && hints.enumValues->IsArray() && !hints.enumValues->Empty())
    {
        if (auto spelling = enumSpelling(text, *hints.enumValues))
        {
            setString(out, *spelling, allocator);
            return;
        }
    }
    setString(out, text, allocator);
}
} // namespace manager_config
