// The IP text checks and IPv4 parsing by hand, masks and private ranges.
#include <base/utils/ipUtils.hpp>

#include <stdexcept>

#include <arpa/inet.h>

namespace base::utils
{
namespace
{
// inet_pton needs a terminated text; no address text is this long.
constexpr std::size_t MAX_ADDRESS_TEXT = 64;

bool toAddress(int family, std::string_view text, void* out)
{
    // The copy below ends in a zero only while the text is shorter than the buffer, so 64 bytes or
    // more are refused. An embedded zero is refused too: inet_pton would stop there and judge just
    // the part before it.
    if (text.size() >= MAX_ADDRESS_TEXT || text.find('\0') != std::string_view::npos)
    {
        return false;
    }
    char terminated[MAX_ADDRESS_TEXT] = {};
    text.copy(terminated, text.size());
    return inet_pton(family, terminated, out) == 1;
}
} // namespace

bool isIPv4(std::string_view text, std::uint32_t* out)
{
    in_addr address {};
    if (!toAddress(AF_INET, text, &address))
    {
        return false;
    }
    if (out != nullptr)
    {
        *out = address.s_addr;
    }
    return true;
}

bool isIPv6(std::string_view text, std::array<std::uint8_t, 16>* out)
{
    // Parsing goes into a local array first, so the caller's array changes only on success.
    std::array<std::uint8_t, 16> bytes {};
    if (!toAddress(AF_INET6, text, bytes.data()))
    {
        return false;
    }
    if (out != nullptr)
    {
        *out = bytes;
    }
    return true;
}

std::optional<std::uint32_t> parseIPv4(std::string_view text) noexcept
{
    // Read by hand: a scanf pattern skips blanks, takes signs and wraps numbers.
    std::uint32_t value = 0;
    std::size_t position = 0;
    for (int part = 0; part < 4; ++part)
    {
        if (part > 0)
        {
            if (position >= text.size() || text[position] != '.')
            {
                return std::nullopt;
            }
            ++position;
        }
        std::uint32_t number = 0;
        std::size_t digits = 0;
        // The loop takes up to four digits, one more than is valid, so that "1234" is caught by
        // the digit count below while `number` stays under 10000 and can't overflow.
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' && digits <= 3)
        {
            number = number * 10 + static_cast<std::uint32_t>(text[position] - '0');
            ++position;
            ++digits;
        }
        if (digits == 0 || digits > 3 || number > 255)
        {
            return std::nullopt;
        }
        value = (value << 8) | number;
    }
    // Text left after the fourth part, as in "1.2.3.4.5", fails the whole parse.
    if (position != text.size())
    {
        return std::nullopt;
    }
    return value;
}

std::uint32_t ipv4ToUInt(std::string_view text)
{
    const auto value = parseIPv4(text);
    if (!value)
    {
        throw std::invalid_argument(INVALID_IPV4_FORMAT);
    }
    return *value;
}

std::uint32_t ipv4MaskToUInt(const std::string& mask)
{
    if (mask.find('.') != std::string::npos)
    {
        return ipv4ToUInt(mask);
    }
    std::size_t used = 0;
    // std::stoi throws by itself when there is no number or it doesn't fit an int; `used` exposes
    // trailing text such as "24x".
    const int prefix = std::stoi(mask, &used, 10);
    if (prefix < 0 || prefix > 32 || used != mask.size())
    {
        throw std::invalid_argument("Invalid IPv4 mask format");
    }
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. Prefix 24 shifts
    // by 8 and gives 0xFFFFFF00.
    return prefix == 0 ? 0U : 0xFFFFFFFFU << (32 - prefix);
}

bool isPrivateIPv4(std::string_view text)
{
    const auto ip = ipv4ToUInt(text);
    return (ip & 0xFF000000U) == 0x0A000000U     // 10.0.0.0/8
           || (ip & 0xFFF00000U) == 0xAC100000U  // 172.16.0.0/12
           || (ip & 0xFFFF0000U) == 0xC0A80000U  // 192.168.0.0/16
           || (ip & 0xFF000000U) == 0x7F000000U; // 127.0.0.0/8
}

bool isPrivateIPv6(std::string_view text)
{
    std::array<std::uint8_t, 16> bytes {};
    if (!isIPv6(text, &bytes))
    {
        throw std::invalid_argument("Invalid IPv6 address");
    }
    static constexpr std::array<std::uint8_t, 16> LOOPBACK {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Besides ::1 this matches fe80::/10, where the second byte runs from 0x80 to 0xBF, and
    // fc00::/7, where the first byte is 0xFC or 0xFD.
    return bytes == LOOPBACK || (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) || (bytes[0] & 0xFE) == 0xFC;
}
} // namespace base::utils
