// Checks and normalises the "ip" member of an enrollment body the way the
// enrollment daemon stores it, so that what it refuses is refused here first.
#include <portald/enrollment/enrollmentFields.hpp>

#include <arpa/inet.h>
#include <cctype>
#include <cstdint>

namespace portald::enrollment
{
namespace
{
bool parses(int family, std::string_view text)
{
    const std::string copy(text);
    unsigned char buffer[16];
    return copy.find('\0') == std::string::npos && ::inet_pton(family, copy.c_str(), buffer) == 1;
}

bool isIpv4Like(std::string_view address)
{
    if (parses(AF_INET, address))
    {
        return true;
    }
    constexpr std::string_view kMapped = "::ffff:";
    if (address.size() <= kMapped.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < kMapped.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(address[i])) != kMapped[i])
        {
            return false;
        }
    }
    return parses(AF_INET, address.substr(kMapped.size()));
}

// 1 to 3 digits, no leading zero on 2 or 3 digits, at most maximum.
std::optional<int> prefixLength(std::string_view prefix, int maximum, bool leadingZeroOnTwoDigits)
{
    if (prefix.empty() || prefix.size() > 3)
    {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : prefix)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (prefix.size() > 1 && prefix[0] == '0' && (prefix.size() == 3 || !leadingZeroOnTwoDigits))
    {
        return std::nullopt;
    }
    return value <= maximum ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> maskLength(std::string_view mask)
{
    if (mask.find('.') == std::string_view::npos)
    {
        return std::nullopt;
    }
    const std::string copy(mask);
    in_addr parsed {};
    if (copy.find('\0') != std::string::npos || ::inet_pton(AF_INET, copy.c_str(), &parsed) != 1)
    {
        return std::nullopt;
    }
    const std::uint32_t bits = ntohl(parsed.s_addr);
    const std::uint32_t inverted = ~bits;
    // One bits contiguous from the top: the inverse is a run of low ones.
    if ((inverted & (inverted + 1)) != 0)
    {
        return std::nullopt;
    }
    return __builtin_popcount(bits);
}
} // namespace

std::optional<std::string> normalizeEnrollmentIp(std::string_view text)
{
    if (text == "any" || text == "src")
    {
        return std::string(text);
    }
    const auto slash = text.find('/');
    const std::string_view address = text.substr(0, slash);
    const bool ipv4 = isIpv4Like(address);
    if (!ipv4 && !parses(AF_INET6, address))
    {
        return std::nullopt;
    }
    if (slash == std::string_view::npos)
    {
        return std::string(text);
    }
    const std::string_view prefix = text.substr(slash + 1);
    std::optional<int> length;
    if (ipv4)
    {
        length = prefixLength(prefix, 32, false);
        if (!length)
        {
            length = maskLength(prefix);
        }
    }
    else
    {
        // Two digits with a leading zero ("08") read as 8 for IPv6.
        length = prefixLength(prefix, 128, true);
    }
    if (!length)
    {
        return std::nullopt;
    }
    return std::string(address) + "/" + std::to_string(*length);
}

} // namespace portald::enrollment
