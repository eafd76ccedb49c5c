// The source key of a peer address: IPv4 addresses as they are, IPv6 ones by
// their /64, so that per-source rules cannot be spread over one host's prefix.
#include "portald/http_server/sourceKey.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace portald::http
{

std::string sourceKey(std::string_view address)
{
    const std::string text(address);
    in6_addr v6 {};
    if (text.empty() || ::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
    {
        in_addr v4 {};
        char shown[INET_ADDRSTRLEN] {};
        // Written back so that one address has one key however it was spelled.
        if (!text.empty() && ::inet_pton(AF_INET, text.c_str(), &v4) == 1
            && ::inet_ntop(AF_INET, &v4, shown, sizeof shown) != nullptr)
        {
            return shown;
        }
        return text;
    }
    char shown[INET6_ADDRSTRLEN] {};
    if (IN6_IS_ADDR_V4MAPPED(&v6))
    {
        in_addr v4 {};
        std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
        ::inet_ntop(AF_INET, &v4, shown, sizeof shown);
        return shown;
    }
    std::memset(v6.s6_addr + 8, 0, 8);
    ::inet_ntop(AF_INET6, &v6, shown, sizeof shown);
    return std::string(shown) + "/64";
}

} // namespace portald::http
