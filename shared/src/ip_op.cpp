// Addresses and networks as users and agents write them: validation, membership
// and printing, for the configuration, enrollment and the network libraries.
#include <shared/ip_op.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <shared/debug_op.h>

namespace
{
void* alloc_or_exit(size_t size)
{
    void* p = calloc(1, size);
    if (p == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return p;
}
} // namespace

int TV_IsValidIP(const char* text, tv_ip_t* final_ip)
{
    tv_ip_rule_t rule;
    const int result = tv_ip_rule_read(text, &rule);
    if (final_ip == nullptr || text == nullptr)
    {
        return result;
    }
    final_ip->ip = static_cast<char*>(alloc_or_exit(sizeof(rule.ip)));
    memcpy(final_ip->ip, rule.ip, sizeof(rule.ip));
    final_ip->negated = rule.negated;
    final_ip->is_ipv6 = rule.is_ipv6;
    final_ip->network = nullptr;
    if (result != 0)
    {
        // Both networks take the larger record's size: "any" is read as either.
        final_ip->network = alloc_or_exit(sizeof(tv_ipv6_net_t));
        memcpy(final_ip->network, &rule.network, sizeof(tv_ipv6_net_t));
    }
    return result;
}
