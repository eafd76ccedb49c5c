// The address calls of ip_op.cpp, for key-file rules, enrollment and the module host.
#pragma once
// Addresses and networks as users and agents write them: validation into an
// allocated record, membership tests and printing back with a prefix length.
#include <ip_rules/ip_rules.h>

// 0 invalid; 1 one address; 2 an address with a prefix or netmask, or "any".
int TV_IsValidIP(const char* text, tv_ip_t* final_ip);

// The names the key table and the matchers use.
inline int TV_IPMatches(const char* address, const tv_ip_t* range)
{
    return TV_IPInRange(address, range);
}
inline int TV_IPFoundList(const char* address, tv_ip_t* const* list)
{
    return TV_IPInRangeList(address, list);
}
