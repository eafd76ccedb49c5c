// Address texts to and from binary form, and host name resolution with retries.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

#include "net_alloc.h"
#include <shared/ip_op.h>
#include <tv_net/tv_net.h>

// Converts addresses between text and binary form with 0 or -1 as result, and resolves host names
// into the form "name/ip". resolve_hostname() replaces the caller's string with that form, using
// TV_GetHost() for the lookup, and get_ip_from_resolved_hostname() takes the address part out
// again.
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
    char text[TV_IPSIZE];
    if (inet_ntop(AF_INET6, addr6, text, sizeof(text)) == nullptr)
    {
        return -1;
    }
    if (TV_GetIPv4FromIPv6(text, sizeof(text)) == 0 && TV_ExpandIPv6(text, sizeof(text)) != 0)
    {
        return -1;
    }
    // Checked before copying, so a buffer that is too small stays untouched. A full address of 39
    // characters needs 40 bytes.
    const size_t length = strlen(text);
    if (length >= address_size)
    {
        return -1;
    }
    memcpy(address, text, length + 1);
    return 0;
}

char* TV_GetHost(const char* host, unsigned int attempts)
{
    if (host == nullptr)
    {
        return nullptr;
    }
    // Makes attempts + 1 lookups, so 0 still tries once. Each failed one costs a second's sleep.
    for (unsigned int i = 0; i <= attempts; ++i)
    {
        struct addrinfo* result = nullptr;
        if (getaddrinfo(host, nullptr, nullptr, &result) != 0)
        {
            sleep(1);
            continue;
        }
        char* ip = nullptr;
        // The resolver's order decides: the first IPv4 or IPv6 entry wins and the rest are
        // ignored.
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

// The string must come from malloc(), since it is freed and replaced. Null and plain IP addresses
// are left alone.
void resolve_hostname(char** hostname, int attempts)
{
    if (hostname == nullptr || *hostname == nullptr || TV_IsValidIP(*hostname, nullptr) == 1)
    {
        return;
    }
    const char* slash = strchr(*hostname, '/');
    const size_t name_length = slash ? static_cast<size_t>(slash - *hostname) : strlen(*hostname);
    char* name = TV_NET_ALLOC(1, name_length + 1);
    memcpy(name, *hostname, name_length);
    char* ip = TV_GetHost(name, attempts < 0 ? 0U : static_cast<unsigned>(attempts));

    char* out = TV_NET_ALLOC(1, 128);
    // A failed lookup gives "host/", with nothing after the slash.
    snprintf(out, 128, "%s/%s", name, ip ? ip : "");
    free(ip);
    free(name);
    free(*hostname);
    *hostname = out;
}

const char* get_ip_from_resolved_hostname(const char* resolved_hostname)
{
    // Points into the argument and lives only as long as it does; text without a slash comes back
    // whole.
    const char* slash = strchr(resolved_hostname, '/');
    return slash ? slash + 1 : resolved_hostname;
}
