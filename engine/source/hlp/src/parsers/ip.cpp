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
// Bounds the field only; the address itself is checked by inet_pton later.
syntax::Parser ipSyntax()
{
    using namespace syntax::fixed;
    auto octet = times(digit(), 1, 3);
    auto ipv4 = seq(times(seq(octet, char_('.')), 3, 3), octet);
    auto h16 = times(hex(), 0, 4);
    auto group = seq(h16, char_(':'));
    return alt(alt(ipv4, seq(times(group, 2, 6), ipv4)), seq(times(group, 2, 7), h16));
}

// Four decimal octets of at most 255 without leading zeros, as inet_pton
// reads them; anything else is left to it.
bool isPlainIPv4(std::string_view text)
{
    size_t octets = 0;
    size_t i = 0;
    while (octets < 4)
    {
        unsigned value = 0;
        const size_t begin = i;
        while (i < text.size() && i - begin < 3 && text[i] >= '0' && text[i] <= '9')
        {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        const size_t digits = i - begin;
        if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0'))
        {
            return false;
        }
        if (++octets < 4)
        {
            if (i == text.size() || text[i] != '.')
            {
                return false;
            }
            ++i;
        }
    }
    return i == text.size();
}

bool isAddress(std::string_view text)
{
    if (isPlainIPv4(text))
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

parser::Mapper getMapper(std::string_view text, const parser::FieldPath& target)
{
    return parser::Mapper::string(target, text);
}

// Built also without a target: an invalid address fails the pattern anyway.
parser::SemParser getSemParser(std::string target)
{
    return [target = parser::FieldPath(std::move(target))](std::string_view text, std::uint64_t,
                                                           bool withDetail) -> std::variant<parser::Mapper, base::Error>
    {
        if (!isAddress(text))
        {
            return base::Error {withDetail ? "Invalid IPv4 or IPv6 address" : ""};
        }
        if (target.text().empty())
        {
            return parser::noMapper();
        }
        return getMapper(text, target);
    };
}
} // namespace

parser::Parser getIPParser(const Params& params)
{
    if (!params.options.empty())
    {
        throw std::runtime_error("The IP parser does not accept any argument");
    }
    return parser::fieldParser(params.name, ipSyntax(), getSemParser(params.targetField));
}

// An IPv4 begins with a digit, an IPv6 with a hex digit or ':'.
std::string ipFirstBytes(const std::vector<std::string>&)
{
    return "0123456789abcdefABCDEF:";
}
} // namespace hlp::parsers
