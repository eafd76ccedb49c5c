// Converts option text to its type: whole-text integers within their limits, booleans,
// and lists split at unescaped commas; bracketed lists are refused.
#include <conf/unitConf.hpp>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include <base/utils/stringUtils.hpp>

namespace conf::internal
{
namespace
{
// Turns option text into typed values, with the branch for each type picked at compile time.
// Environment text goes through getEnvValue() and convertEnv(), file text through
// parseFileValue(); both use the same integer, boolean and list helpers. The helpers return an
// empty optional for bad text, and the callers turn that into std::runtime_error, which the
// registry can catch to fall back to another source. The differences between the two paths are the
// error texts and the trimming of list items.
template<typename T>
constexpr UnitConfType kindOf()
{
    if constexpr (std::is_same_v<T, bool>)
    {
        return UnitConfType::BOOL;
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        return UnitConfType::STRING;
    }
    else if constexpr (std::is_same_v<T, OptionList>)
    {
        return UnitConfType::STRING_LIST;
    }
    else
    {
        static_assert(std::is_integral_v<T>);
        return UnitConfType::INTEGER;
    }
}

// Whole-text decimal: an optional "-" for signed types, digits, nothing else.
template<typename T>
std::optional<T> parseInteger(std::string_view text)
{
    // For an unsigned type the minus is not skipped, so the digit loop refuses "-5". The test
    // below catches both the empty text and a lone "-".
    const size_t digitsFrom = std::is_signed_v<T> && !text.empty() && text.front() == '-' ? 1 : 0;
    if (digitsFrom == text.size())
    {
        return std::nullopt;
    }
    // Refuses "+5", " 5", "0x10" and "5s" before any conversion; from_chars alone would accept the
    // leading 5 of "5s".
    for (size_t i = digitsFrom; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
        {
            return std::nullopt;
        }
    }
    T value {};
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Catches digits that do not fit: "2147483648" is out of range for int but converts as
    // int64_t. Leading zeros are harmless, so "007" is 7.
    if (error != std::errc {} || stop != end)
    {
        return std::nullopt;
    }
    return value;
}

// Ignores letter case but not blanks: "True" is true, while "1", "yes" and " true" give no value.
std::optional<bool> parseBool(std::string_view text)
{
    const auto lower = base::utils::toLowerCase(text);
    if (lower == "true")
    {
        return true;
    }
    if (lower == "false")
    {
        return false;
    }
    return std::nullopt;
}

// Looks at the two end characters only: "[a,b]" and "[a],[b]" match, "[a" and a lone "[" do not.
bool hasBrackets(std::string_view text)
{
    return !text.empty() && text.front() == '[' && text.back() == ']';
}

// Items keep their blanks from the environment and lose them from the file.
OptionList splitList(std::string_view text, bool trimItems)
{
    OptionList items;
    for (const auto& segment : base::utils::splitEscaped(text, ',', '\\'))
    {
        // Trimming and splitting come before unescaping, while an escaped comma can still be told
        // from a separator: the text a\,b,c gives the two items "a,b" and "c".
        const std::string item = trimItems ? base::utils::trim(segment, " \t\r\n") : segment;
        items.push_back(base::utils::unescape(item, '\\', ",\\"));
    }
    return items;
}

template<typename T>
T convertEnv(const std::string& name, std::string_view value)
{
    if constexpr (std::is_same_v<T, std::string>)
    {
        // Text options take the variable exactly as set, blanks included.
        return std::string(value);
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        if (auto parsed = parseBool(value))
        {
            return *parsed;
        }
        throw std::runtime_error(
            fmt::format("Invalid boolean value for environment variable '{}' (value: '{}').", name, value));
    }
    else if constexpr (std::is_same_v<T, OptionList>)
    {
        if (hasBrackets(value))
        {
            throw std::runtime_error(fmt::format(
                "Invalid value for environment variable '{}': bracket notation '[...]' is not allowed (value: '{}').",
                name,
                value));
        }
        return splitList(value, false);
    }
    else
    {
        if (auto parsed = parseInteger<T>(value))
        {
            return *parsed;
        }
        throw std::runtime_error(
            fmt::format("Invalid number value for environment variable '{}' (value: '{}').", name, value));
    }
}
} // namespace

// Copies the name, so the unit does not depend on the caller's text and getenv gets a terminated
// string.
BaseUnitConf::BaseUnitConf(std::string_view envName, UnitConfType type)
    : m_envName(envName)
    , m_type(type)
{
    if (m_envName.empty())
    {
        throw std::invalid_argument("The environment variable name cannot be empty.");
    }
}

void BaseUnitConf::throwBadCast(const char* typeName)
{
    throw std::logic_error(fmt::format("Cannot cast the unit config to '{}', the type is not supported.", typeName));
}

// The type tag is derived from T, so the two cannot disagree.
template<typename T>
UConf<T>::UConf(std::string_view envName, T defaultValue)
    : BaseUnitConf(envName, kindOf<T>())
    , m_default(std::move(defaultValue))
{
}

template<typename T>
std::optional<T> UConf<T>::getEnvValue() const
{
    // The pointer belongs to the process environment and is used only during this call; the
    // returned value owns its data.
    const char* value = std::getenv(getEnvName().c_str());
    if (value == nullptr)
    {
        return std::nullopt;
    }
    return convertEnv<T>(getEnvName(), value);
}

template<typename T>
T parseFileValue(std::string_view key, std::string_view text)
{
    if constexpr (std::is_same_v<T, std::string>)
    {
        return std::string(text);
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        if (auto parsed = parseBool(text))
        {
            return *parsed;
        }
        // Names no key, unlike the other messages here; the registry's warning adds it.
        throw std::runtime_error("Expected 'true' or 'false' (case insensitive)");
    }
    else if constexpr (std::is_same_v<T, OptionList>)
    {
        if (hasBrackets(text))
        {
            throw std::runtime_error(fmt::format(
                "Invalid value for key '{}': bracket notation '[...]' is not allowed (value: '{}').", key, text));
        }
        return splitList(text, true);
    }
    else
    {
        if (auto parsed = parseInteger<T>(text))
        {
            return *parsed;
        }
        throw std::runtime_error(fmt::format(
            "Invalid configuration type for key '{}'. Expected {}, got '{}'.", key, expectedText<T>(), text));
    }
}

// Also serves the integer error above. For int it gives "an integer from -2147483648 to
// 2147483647"; a ranged option's type check carries its narrower range instead.
template<typename T>
std::string expectedText()
{
    if constexpr (std::is_same_v<T, std::string>)
    {
        return "a string";
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        return "'true' or 'false'";
    }
    else if constexpr (std::is_same_v<T, OptionList>)
    {
        return "a comma-separated list without brackets";
    }
    else
    {
        return fmt::format(
            "an integer from {} to {}", std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    }
}

// The header declares these instantiations extern, so they must be produced here. A new option
// type needs a line in each of the three groups.
template class UConf<int>;
template class UConf<int64_t>;
template class UConf<uint64_t>;
template class UConf<bool>;
template class UConf<std::string>;
template class UConf<OptionList>;

template int parseFileValue<int>(std::string_view, std::string_view);
template int64_t parseFileValue<int64_t>(std::string_view, std::string_view);
template uint64_t parseFileValue<uint64_t>(std::string_view, std::string_view);
template bool parseFileValue<bool>(std::string_view, std::string_view);
template std::string parseFileValue<std::string>(std::string_view, std::string_view);
template OptionList parseFileValue<OptionList>(std::string_view, std::string_view);

template std::string expectedText<int>();
template std::string expectedText<int64_t>();
template std::string expectedText<uint64_t>();
template std::string expectedText<bool>();
template std::string expectedText<std::string>();
template std::string expectedText<OptionList>();
} // namespace conf::internal
