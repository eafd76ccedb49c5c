// The numeric parsers: match a number's form, then convert and range-check it
// for each schema number type before writing it.
#include <hlp/parsers/numeric.hpp>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include <fast_float/fast_float.h>

#include "syntaxFixed.hpp"

namespace hlp::parsers
{
namespace
{
enum class Conversion
{
    Ok,
    Invalid,
    OutOfRange
};

// Any digit 1-9 before the exponent: the text names a non-zero value.
bool hasNonZeroDigit(std::string_view number)
{
    for (const char c : number)
    {
        if (c == 'e' || c == 'E')
        {
            break;
        }
        if (c >= '1' && c <= '9')
        {
            return true;
        }
    }
    return false;
}

template<typename F>
Conversion convertFloating(std::string_view text, F& value)
{
    const auto [end, ec] = fast_float::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::invalid_argument)
    {
        return Conversion::Invalid;
    }
    // This fast_float reports overflow and underflow as success: an infinite
    // result, or zero from a non-zero number, is out of range. Subnormals pass.
    if (ec == std::errc::result_out_of_range || std::isinf(value)
        || (value == 0 && hasNonZeroDigit(text.substr(0, end - text.data()))))
    {
        return Conversion::OutOfRange;
    }
    return Conversion::Ok;
}

// An integer of no more digits than its type always holds, read as from_chars
// reads it (a sign only for a signed type, up to the first non-digit); false,
// for from_chars to read, when it has none or more.
template<typename T>
bool readShortInteger(std::string_view text, T& value) noexcept
{
    const bool negative = std::is_signed_v<T> && !text.empty() && text.front() == '-';
    const std::size_t from = negative ? 1 : 0;
    // No more digits than the type always holds: none of the steps overflows.
    const std::size_t end = std::min(text.size(), from + std::numeric_limits<T>::digits10);
    T read = 0;
    std::size_t at = from;
    for (; at < end && syntax::fixed::isDigit(static_cast<unsigned char>(text[at])); ++at)
    {
        read = static_cast<T>(read * 10 + (text[at] - '0'));
    }
    if (at == from || (at < text.size() && syntax::fixed::isDigit(static_cast<unsigned char>(text[at]))))
    {
        return false;
    }
    value = negative ? static_cast<T>(-read) : read;
    return true;
}

template<typename T>
Conversion convert(std::string_view text, T& value)
{
    if constexpr (std::is_same_v<T, utils::HalfFloat>)
    {
        constexpr float HALF_MAX = 65504.0F;
        const auto conversion = convertFloating(text, value.value);
        if (conversion == Conversion::Ok && (value.value < -HALF_MAX || value.value > HALF_MAX))
        {
            return Conversion::OutOfRange;
        }
        return conversion;
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        return convertFloating(text, value);
    }
    else
    {
        // Stops at the first non-digit: a fraction the syntax took is dropped.
        if (readShortInteger(text, value))
        {
            return Conversion::Ok;
        }
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc::invalid_argument)
        {
            return Conversion::Invalid;
        }
        if (ec == std::errc::result_out_of_range)
        {
            return Conversion::OutOfRange;
        }
        return Conversion::Ok;
    }
}

// The capture's kind and value for a converted number.
template<typename T>
void setValue(json::Capture& capture, T value) noexcept
{
    using Kind = json::Capture::Kind;
    if constexpr (std::is_same_v<T, utils::HalfFloat>)
    {
        capture.kind = Kind::DOUBLE;
        capture.real = static_cast<double>(value.value);
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        capture.kind = Kind::DOUBLE;
        capture.real = static_cast<double>(value);
    }
    else if constexpr (std::is_same_v<T, std::int64_t>)
    {
        capture.kind = Kind::INT64;
        capture.int64 = value;
    }
    else if constexpr (std::is_same_v<T, std::uint64_t>)
    {
        capture.kind = Kind::UINT64;
        capture.uint64 = value;
    }
    else
    {
        capture.kind = Kind::INT;
        capture.integer = static_cast<int>(value);
    }
}

// The word a scan packs for an integer of plain digits (no sign, no fraction),
// when it has no more than any 64-bit integer holds: how many there are.
constexpr std::size_t kPlainDigits = std::numeric_limits<std::int64_t>::digits10;

template<typename T>
bool convertCapture(const void*, std::string_view text, std::uint64_t read, json::Capture& capture, char*) noexcept
{
    T value {};
    if constexpr (std::is_integral_v<T>)
    {
        // Digits the scan counted, no more than the type always holds: summed without a check.
        if (read != 0 && read <= static_cast<std::uint64_t>(std::numeric_limits<T>::digits10))
        {
            for (const char digit : text)
            {
                value = static_cast<T>(value * 10 + (digit - '0'));
            }
            setValue(capture, value);
            return true;
        }
    }
    if (convert(text, value) != Conversion::Ok)
    {
        return false;
    }
    setValue(capture, value);
    return true;
}

base::Error refusal(Conversion conversion, bool withDetail)
{
    if (!withDetail)
    {
        return base::Error {};
    }
    return base::Error {conversion == Conversion::OutOfRange ? "Number is out of range" : "Expected a number"};
}

// Without a target the number is checked and nothing is written. With one,
// it converts in line; the call tells why a text does not.
template<typename T>
parser::SemParser getSemParser(std::string targetField)
{
    if (targetField.empty())
    {
        return [](std::string_view text, std::uint64_t, bool withDetail) -> std::variant<parser::Mapper, base::Error>
        {
            T value {};
            const auto conversion = convert(text, value);
            if (conversion == Conversion::Ok)
            {
                return parser::noMapper();
            }
            return refusal(conversion, withDetail);
        };
    }
    return parser::SemParser(parser::FieldPath(std::move(targetField)),
                             &convertCapture<T>,
                             [](std::string_view text, std::uint64_t, bool withDetail)
                                 -> std::variant<parser::Mapper, base::Error>
                             {
                                 T value {};
                                 return refusal(convert(text, value), withDetail);
                             });
}

// Where the digits from at end.
std::size_t digitsEnd(std::string_view text, std::size_t at)
{
    while (at < text.size() && syntax::fixed::isDigit(static_cast<unsigned char>(text[at])))
    {
        ++at;
    }
    return at;
}

// Optional '-', digits, optional '.' and fraction digits; without a digit it
// fails where the digits were due.
syntax::fixed::Scanned scanNumber(std::string_view text)
{
    const std::size_t sign = !text.empty() && text.front() == '-' ? 1 : 0;
    auto at = digitsEnd(text, sign);
    if (at == sign)
    {
        return {false, sign};
    }
    if (at < text.size() && text[at] == '.')
    {
        return {true, digitsEnd(text, at + 1)};
    }
    return {true, at, sign == 0 && at <= kPlainDigits ? static_cast<std::uint8_t>(at) : std::uint8_t {0}};
}

// A number with an optional exponent, taken only whole: 'e' or 'E', maybe a sign, digits.
syntax::fixed::Scanned scanDecimal(std::string_view text)
{
    auto number = scanNumber(text);
    // Read by a floating conversion, which takes no count of digits.
    number.read = 0;
    if (!number.ok || number.at == text.size() || (text[number.at] != 'e' && text[number.at] != 'E'))
    {
        return number;
    }
    auto digits = number.at + 1;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-'))
    {
        ++digits;
    }
    if (const auto end = digitsEnd(text, digits); end != digits)
    {
        number.at = end;
    }
    return number;
}

syntax::Parser numberSyntax(bool withExponent)
{
    return syntax::fixed::Scanner {withExponent ? scanDecimal : scanNumber};
}
} // namespace

template<typename T>
parser::Parser getNumericParser(const Params& params)
{
    if (!params.options.empty())
    {
        throw std::runtime_error("numeric parser doesn't accept parameters");
    }
    constexpr bool decimal = std::is_floating_point_v<T> || std::is_same_v<T, utils::HalfFloat>;
    return parser::fieldParser(params.name, numberSyntax(decimal), getSemParser<T>(params.targetField));
}

std::string numericFirstBytes(const std::vector<std::string>&)
{
    return "-0123456789";
}

template parser::Parser getNumericParser<std::int8_t>(const Params&);
template parser::Parser getNumericParser<std::int16_t>(const Params&);
template parser::Parser getNumericParser<std::int32_t>(const Params&);
template parser::Parser getNumericParser<std::int64_t>(const Params&);
template parser::Parser getNumericParser<std::uint64_t>(const Params&);
template parser::Parser getNumericParser<float>(const Params&);
template parser::Parser getNumericParser<double>(const Params&);
template parser::Parser getNumericParser<utils::HalfFloat>(const Params&);
} // namespace hlp::parsers
