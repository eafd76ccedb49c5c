#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

#include "net_alloc.h"
#include <tv_net/tv_net.h>

int get_ipv4_numeric(const char* address, void* addr)
{
    return address && inet_pton(AF_INET, address, addr) == 1 ? 0 : -1;
}

int get_ipv6_numeric(const char* address, void* addr6)
{
    return address && inet_pton(AF_INET6, address, addr6) == 1 ? 0 : -1;
}

int get_ipv4_string(const void* addr, char* address, size_t address_size)
{
    return inet_ntop(AF_INET, addr, address, static_cast<socklen_t>(address_size)) ? 0 : -1;
}

// IPv4-mapped addresses as dotted IPv4; others as eight full upper-case groups.
int get_ipv6_string(const void* addr6, char* address, size_t address_size)
{
    const unsigned char* b = static_cast<const unsigned char*>(addr6);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(b, kMapped, sizeof(kMapped)) == 0)
    {
        return get_ipv4_string(b + 12, address, address_size);
    }
    char text[TV_IPSIZE];
    int n = snprintf(text, sizeof(text), "%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
    if (n < 0 || static_cast<size_t>(n) >= address_size)
    {
        return -1;
    }
    memcpy(address, text, static_cast<size_t>(n) + 1);
    return 0;
}

char* TV_GetHost(const char* host, unsigned int attempts)
{
    if (host == nullptr)
    {
        return nullptr;
    }
    for (unsigned int i = 0; i <= attempts; ++i)
    {
        struct addrinfo* result = nullptr;
        if (getaddrinfo(host, nullptr, nullptr, &result) != 0)
        {
            sleep(1);
            continue;
        }
        char* ip = nullptr;
        for (struct addrinfo* ai = result; ai && !ip; ai = ai->ai_next)
        {
            if (ai->ai_family == AF_INET)
            {
                ip = TV_NET_ALLOC(1, TV_IPSIZE + 1);
                get_ipv4_string(&reinterpret_cast<struct sockaddr_in*>(ai->ai_addr)->sin_addr, ip, TV_IPSIZE);
            }
            else if (ai->ai_family == AF_INET6)
            {
                ip = TV_NET_ALLOC(1, TV_IPSIZE + 1);
                get_ipv6_string(&reinterpret_cast<struct sockaddr_in6*>(ai->ai_addr)->sin6_addr, ip, TV_IPSIZE);
            }
        }
        freeaddrinfo(result);
        return ip;
    }
    return nullptr;
}

namespace
{
// An address without a mask needs no resolving.
bool is_plain_ip(const char* text)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, text, buf) == 1 || inet_pton(AF_INET6, text, buf) == 1;
}
} // namespace

void resolve_hostname(char** hostname, int attempts)
{
    if (hostname == nullptr || *hostname == nullptr || is_plain_ip(*hostname))
    {
        return;
    }
    const char* slash = strchr(*hostname, '/');
    const size_t name_length = slash ? static_cast<size_t>(slash - *hostname) : strlen(*hostname);
    char* name = TV_NET_ALLOC(1, name_length + 1);
    memcpy(name, *hostname, name_length);
    char* ip = TV_GetHost(name, attempts < 0 ? 0U : static_cast<unsigned>(attempts));

    char* out = TV_NET_ALLOC(1, 128);
    snprintf(out, 128, "%s/%s", name, ip ? ip : "");
    free(ip);
    free(name);
    free(*hostname);
    *hostname = out;
}

const char* get_ip_from_resolved_hostname(const char* resolved_hostname)
{
    const char* slash = strchr(resolved_hostname, '/');
    return slash ? slash + 1 : resolved_hostname;
}
