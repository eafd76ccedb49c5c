// The "ip" parser: bounds an IPv4 or IPv6 address by its form, then checks it
// with the system's address conversion before writing it.
#include <hlp/parsers/ip.hpp>

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

#include "syntaxFixed.hpp"

namespace hlp::parsers
{
namespace
{
using syntax::fixed::isDigit;
using syntax::fixed::isHexDigit;
using syntax::fixed::Scanned;
constexpr std::size_t kNone = std::string_view::npos;
// A scan's word for a text it found to be four plain octets: no need to check it again.
constexpr std::uint8_t kPlainIPv4 = 1;

bool isAt(std::string_view text, std::size_t at, char c)
{
    return at < text.size() && text[at] == c;
}

// Where a run of at least min and at most max characters of a class from at ends, or kNone.
template<bool (*accepts)(unsigned char)>
std::size_t runEnd(std::string_view text, std::size_t at, std::size_t min, std::size_t max)
{
    std::size_t count = 0;
    while (count < max && at + count < text.size() && accepts(static_cast<unsigned char>(text[at + count])))
    {
        ++count;
    }
    return count < min ? kNone : at + count;
}

// Three octets of one to three digits each followed by '.', then an octet;
// plain tells whether each is at most 255 without a leading zero, as inet_pton reads them.
std::size_t ipv4End(std::string_view text, std::size_t at, bool& plain)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* next = begin + at;
    // The digit there, or more than 9 past the end or for any other character.
    const auto digit = [end](const char* c)
    { return c != end ? static_cast<unsigned>(static_cast<unsigned char>(*c)) - '0' : 10U; };
    // Held here, not through the reference, while the octets are read.
    bool isPlain = true;
    std::size_t found = kNone;
    for (int octet = 0;; ++octet)
    {
        unsigned value = digit(next);
        if (value > 9)
        {
            break;
        }
        ++next;
        if (const auto second = digit(next); second <= 9)
        {
            isPlain = isPlain && value != 0;
            value = value * 10 + second;
            ++next;
            if (const auto third = digit(next); third <= 9)
            {
                value = value * 10 + third;
                ++next;
            }
        }
        isPlain = isPlain && value <= 255;
        if (octet == 3)
        {
            found = static_cast<std::size_t>(next - begin);
            break;
        }
        if (next == end || *next != '.')
        {
            break;
        }
        ++next;
    }
    plain = isPlain;
    return found;
}

// As many groups of up to four hex digits and ':' as there are, at most max; counted.
std::size_t groupsEnd(std::string_view text, std::size_t max, std::size_t& count)
{
    std::size_t at = 0;
    for (count = 0; count < max; ++count)
    {
        const auto digits = runEnd<isHexDigit>(text, at, 0, 4);
        if (!isAt(text, digits, ':'))
        {
            break;
        }
        at = digits + 1;
    }
    return at;
}

// Bounds the field only, greedily, part by part: an IPv4, else two to six
// groups and an IPv4, else two to seven groups and up to four hex digits.
// The address itself is checked later, unless the scan found it a plain IPv4.
Scanned scanAddress(std::string_view text)
{
    bool plain = false;
    if (const auto end = ipv4End(text, 0, plain); end != kNone)
    {
        return {true, end, plain ? kPlainIPv4 : std::uint8_t {0}};
    }
    std::size_t count = 0;
    if (const auto groups = groupsEnd(text, 6, count); count >= 2)
    {
        if (const auto end = ipv4End(text, groups, plain); end != kNone)
        {
            return {true, end};
        }
    }
    if (const auto groups = groupsEnd(text, 7, count); count >= 2)
    {
        return {true, runEnd<isHexDigit>(text, groups, 0, 4)};
    }
    return {false, 0};
}

bool isAddress(std::string_view text)
{
    // Four plain octets need no copy: anything else is left to inet_pton.
    if (bool plain = false; ipv4End(text, 0, plain) == text.size() && plain)
    {
        return true;
    }
    // Longer than any address text; a stack copy keeps the check allocation-free.
    char terminated[64];
    if (text.size() >= sizeof(terminated))
    {
        return false;
    }
    std::memcpy(terminated, text.data(), text.size());
    terminated[text.size()] = '\0';

    unsigned char address[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, terminated, address) == 1 || inet_pton(AF_INET6, terminated, address) == 1;
}

base::Error invalidAddress(bool withDetail)
{
    return base::Error {withDetail ? "Invalid IPv4 or IPv6 address" : ""};
}

// Checked unless the scan that matched it found it plain.
bool isCheckedAddress(std::string_view text, std::uint64_t read)
{
    return read == kPlainIPv4 || isAddress(text);
}

// Built also without a target: an invalid address fails the pattern anyway.
// With one, the address is checked and captured in line.
parser::SemParser getSemParser(std::string target)
{
    if (target.empty())
    {
        return [](std::string_view text, std::uint64_t read, bool withDetail)
                   -> std::variant<parser::Mapper, base::Error>
        {
            if (!isCheckedAddress(text, read))
            {
                return invalidAddress(withDetail);
            }
            return parser::noMapper();
        };
    }
    return parser::SemParser(
        parser::FieldPath(std::move(target)),
        [](const void* context, std::string_view text, std::uint64_t read, json::Capture& capture, char* room) noexcept
        { return isCheckedAddress(text, read) && parser::captureText(context, text, read, capture, room); },
        [](std::string_view, std::uint64_t, bool withDetail) -> std::variant<parser::Mapper, base::Error>
        { return invalidAddress(withDetail); });
}
} // namespace

parser::Parser getIPParser(const Params& params)
{
    if (!params.options.empty())
    {
        throw std::runtime_error("The IP parser does not accept any argument");
    }
    return parser::fieldParser(params.name, syntax::fixed::Scanner {scanAddress}, getSemParser(params.targetField));
}

// An IPv4 begins with a digit, an IPv6 with a hex digit or ':'.
std::string ipFirstBytes(const std::vector<std::string>&)
{
    return "0123456789abcdefABCDEF:";
}
} // namespace hlp::parsers
