#include <base/utils/ipUtils.hpp>

#include <cstdio>
#include <stdexcept>

#include <arpa/inet.h>

namespace base::utils
{
bool isIPv4(const std::string& text, std::uint32_t* out)
{
    in_addr address {};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
    {
        return false;
    }
    if (out != nullptr)
    {
        *out = address.s_addr;
    }
    return true;
}

bool isIPv6(const std::string& text, std::array<std::uint8_t, 16>* out)
{
    std::array<std::uint8_t, 16> bytes {};
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
    {
        return false;
    }
    if (out != nullptr)
    {
        *out = bytes;
    }
    return true;
}

std::uint32_t ipv4ToUInt(const std::string& text)
{
    int parts[4] = {};
    char trailing = 0;
    if (std::sscanf(text.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &trailing) != 4)
    {
        throw std::invalid_argument("Invalid IPv4 address format");
    }
    std::uint32_t value = 0;
    for (const int part : parts)
    {
        if (part < 0 || part > 255)
        {
            throw std::invalid_argument("Invalid IPv4 address format");
        }
        value = (value << 8) | static_cast<std::uint32_t>(part);
    }
    return value;
}

std::uint32_t ipv4MaskToUInt(const std::string& mask)
{
    if (mask.find('.') != std::string::npos)
    {
        return ipv4ToUInt(mask);
    }
    std::size_t used = 0;
    const int prefix = std::stoi(mask, &used, 10);
    if (prefix < 0 || prefix > 32 || used != mask.size())
    {
        throw std::invalid_argument("Invalid IPv4 mask format");
    }
    return prefix == 0 ? 0U : 0xFFFFFFFFU << (32 - prefix);
}

bool isPrivateIPv4(const std::string& text)
{
    const auto ip = ipv4ToUInt(text);
    return (ip & 0xFF000000U) == 0x0A000000U     // 10.0.0.0/8
           || (ip & 0xFFF00000U) == 0xAC100000U  // 172.16.0.0/12
           || (ip & 0xFFFF0000U) == 0xC0A80000U  // 192.168.0.0/16
           || (ip & 0xFF000000U) == 0x7F000000U; // 127.0.0.0/8
}

bool isPrivateIPv6(const std::string& text)
{
    std::array<std::uint8_t, 16> bytes {};
    if (!isIPv6(text, &bytes))
    {
        throw std::invalid_argument("Invalid IPv6 address");
    }
    static constexpr std::array<std::uint8_t, 16> LOOPBACK {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes == LOOPBACK || (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) || (bytes[0] & 0xFE) == 0xFC;
}
} // namespace base::utils
