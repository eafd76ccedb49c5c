// The address rules of ip_rules.cpp, under ip_op.h and the module's AddressRule.
#pragma once
// Addresses and networks as users and agents write them: one reading into a
// record, membership tests and printing back with a prefix length. The daemons
// and the agent-communication module both read key files through it.
#include <cstddef>
#include <cstdint>

typedef struct tv_ipv4_net_t
{
    uint32_t address; // network order, already masked
    uint32_t netmask; // network order
} tv_ipv4_net_t;

typedef struct tv_ipv6_net_t
{
    uint8_t address[16]; // already masked
    uint8_t netmask[16];
} tv_ipv6_net_t;

// The caller releases `ip` and `network` (also after a refusal).
typedef struct tv_ip_t
{
    char* ip;      // text without the leading "!", IPv4-mapped reduced, IPv6 expanded
    void* network; // tv_ipv4_net_t or tv_ipv6_net_t; "any" is 32 zero bytes
    uint8_t is_ipv6;
    uint8_t negated; // written with a leading "!": the entry excludes its network
} tv_ip_t;

#define TV_IP_RULE_TEXT 47

// One address rule held by value.
typedef struct tv_ip_rule_t
{
    char ip[TV_IP_RULE_TEXT]; // as tv_ip_t's; filled also when the text is refused
    union
    {
        tv_ipv4_net_t v4;
        tv_ipv6_net_t v6; // all zero for "any"
    } network;
    uint8_t is_ipv6;
    uint8_t negated;
    uint8_t any;
} tv_ip_rule_t;

// 0 invalid; 1 one address; 2 an address with a prefix or netmask, or "any".
int tv_ip_rule_read(const char* text, tv_ip_rule_t* rule);
// 1 when the address lies in the rule's network (inverted for a negated rule), else 0.
int tv_ip_rule_admits(const tv_ip_rule_t* rule, const char* address);

// 1 when the text was an IPv4-mapped IPv6 text and is now its IPv4 part.
int TV_GetIPv4FromIPv6(char* text, size_t size);
// Rewrites an IPv6 text (optionally "/prefix") into eight full upper-case groups; 0 or -1.
int TV_ExpandIPv6(char* text, size_t size);
// 1 when the address lies in the network (inverted for a negated record), else 0.
int TV_IPInRange(const char* address, const tv_ip_t* range);
// 1 when the address lies in a plain entry (or the list has only negated ones) and in no negated one.
int TV_IPInRangeList(const char* address, tv_ip_t* const* list);
// Address part of `ip`, "/" and the prefix length when the mask is not a full host mask.
int TV_FormatIPWithPrefix(const tv_ip_t* ip, char* buffer, size_t size);
void tv_init_netmasks(void);
