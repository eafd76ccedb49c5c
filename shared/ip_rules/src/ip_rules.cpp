// Address and network texts read into rules with PCRE2 patterns, membership tests for
// IPv4 and IPv6, mapped and expanded forms, and printing back with a prefix.
#include <ip_rules/ip_rules.h>

// Turns address texts into masked networks with flags and tests addresses against them.
// tv_ip_rule_read takes a leading "!" off, has written_plainly unify the spelling, then tries the
// compiled patterns in order and fills a record held by value. Membership tests on allocated
// records go through rule_of, which copies them into that same form, and network_contains answers
// before negation is applied. The patterns and the netmask table are shared by the process and
// built at first use, so no set-up call is required. The define must precede pcre2.h, which
// derives its 8-bit names from it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Longest text TV_ExpandIPv6 works on, without the terminator; longer input is cut. Eight full
// groups with "/128" take 39 + 4 = 43 characters and fit.
constexpr size_t kIpText = 46;

// Takes 0 to 255 without leading zeros, so an octet such as "010" is refused rather than read as
// octal or decimal.
#define TV_IPV4_OCTET "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
#define TV_IPV4_ADDR "(?:" TV_IPV4_OCTET "\\.){3}" TV_IPV4_OCTET
// Brings both capture 2 and the closing "$", so a pattern ending in this macro is already anchored
// at its end.
#define TV_IPV6_PREFIX "(?:/(12[0-8]|1[0-1][0-9]|[0-9]?[0-9]))?$"
#define TV_HEX "[0-9a-fA-F]{1,4}"

// Tried in this order; capture 1 is the address, capture 2 the prefix or netmask.
const char* const kPatterns[] = {
    "^(?:::[fF]{4}:)?(" TV_IPV4_ADDR ")(?:/((?:3[0-2]|[1-2]?[0-9])|" TV_IPV4_ADDR "))?$",
    "^((?:" TV_HEX ":){7}" TV_HEX ")" TV_IPV6_PREFIX,
    "^((?:" TV_HEX ":){1,6}(?::" TV_HEX "){1})" TV_IPV6_PREFIX,
    "^((?:" TV_HEX ":){1,5}(?::" TV_HEX "){1,2})" TV_IPV6_PREFIX,
    "^((?:" TV_HEX ":){1,4}(?::" TV_HEX "){1,3})" TV_IPV6_PREFIX,
    "^((?:" TV_HEX ":){1,3}(?::" TV_HEX "){1,4})" TV_IPV6_PREFIX,
    "^((?:" TV_HEX ":){1,2}(?::" TV_HEX "){1,5})" TV_IPV6_PREFIX,
    "^((?:" TV_HEX ":){1}(?::" TV_HEX "){1,6})" TV_IPV6_PREFIX,
    "^((?:" TV_HEX ":){1,7}:)" TV_IPV6_PREFIX,
    "^(:(?::" TV_HEX "){1,7})" TV_IPV6_PREFIX,
    "^(::)$",
};
// Entry 0 is the one IPv4 pattern, and tv_ip_rule_read tells the family by that index, so it must
// stay first.
constexpr size_t kPatternCount = sizeof(kPatterns) / sizeof(kPatterns[0]);

// Capture 1 spans the IPv4 address together with its prefix or netmask, so reducing a mapped text
// keeps the "/24" behind it.
const char* const kMappedPattern =
    "^::[fF]{4}:(" TV_IPV4_ADDR "(?:/(?:(?:3[0-2]|[1-2]?[0-9])|" TV_IPV4_ADDR "))?)$";

// The patterns are constants: failing to compile or match them means memory ran out.
[[noreturn]] __attribute__((format(printf, 1, 2))) void cannot_go_on(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    exit(1);
}

// Compiled once: validation runs for every agent connection and key-table line.
struct CompiledPatterns
{
    pcre2_code* address[kPatternCount] {};
    pcre2_code* mapped {};

    CompiledPatterns()
    {
        for (size_t i = 0; i < kPatternCount; ++i)
        {
            address[i] = compile(kPatterns[i]);
        }
        mapped = compile(kMappedPattern);
    }

    static pcre2_code* compile(const char* pattern)
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // "$" would also match before a final line feed: "10.0.0.9\n" would pass and break a key file line.
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                         PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
        if (code == nullptr)
        {
            cannot_go_on("Couldn't compile regular expression '%s'", pattern);
        }
        return code;
    }
};

const CompiledPatterns& patterns()
{
    // A function-local static is built by the first caller while concurrent callers wait, and a
    // pattern that fails to compile ends the process then, not at load time.
    static const CompiledPatterns compiled;
    return compiled;
}

// Captures of one successful match; empty strings stand for absent groups.
struct Match
{
    bool matched = false;
    std::string address;
    std::string suffix;
    bool has_suffix = false;
};

// Runs one compiled pattern over the text. The match data belongs to this call, so the shared
// compiled code is only read. Any result that is not positive, an error included, counts as no
// match.
Match run(const pcre2_code* code, const char* text)
{
    Match result;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (data == nullptr)
    {
        cannot_go_on("(1102): Could not acquire memory due to [(%d)-(%s)].", errno, strerror(errno));
    }
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED, 0, 0, data, nullptr);
    if (rc > 0)
    {
        result.matched = true;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        // pcre2_match returns the highest captured group plus one, and offsets come in pairs:
        // ov[2] and ov[3] bound capture 1, ov[4] and ov[5] capture 2. An address without a suffix
        // gives 2, so has_suffix stays false.
        if (rc > 1 && ov[2] != PCRE2_UNSET)
        {
            result.address.assign(text + ov[2], ov[3] - ov[2]);
        }
        if (rc > 2 && ov[4] != PCRE2_UNSET)
        {
            result.has_suffix = true;
            result.suffix.assign(text + ov[4], ov[5] - ov[4]);
        }
    }
    pcre2_match_data_free(data);
    return result;
}

uint32_t g_netmasks[33];
bool g_netmasks_ready = false;

// The prefix indexes a table of 33 entries and is not checked here, so it must lie within 0 to 32;
// the IPv4 pattern and the loop in TV_FormatIPWithPrefix keep to that.
uint32_t netmask_of(unsigned prefix)
{
    if (!g_netmasks_ready)
    {
        tv_init_netmasks();
    }
    return g_netmasks[prefix];
}

// Works only on a network whose host bits are already cleared: a stored address with a bit outside
// its mask would equal no masked address. Both sides are in network order, so no conversion is
// needed.
bool contains_v4(const tv_ipv4_net_t* net, uint32_t address)
{
    return (address & net->netmask) == net->address;
}

bool contains_v6(const tv_ipv6_net_t* net, const uint8_t* address)
{
    for (int i = 0; i < 16; ++i)
    {
        if ((address[i] & net->netmask[i]) != net->address[i])
        {
            return false;
        }
    }
    return true;
}

struct Address
{
    int family = 0; // 4, 6, or 0 for neither
    uint32_t v4 = 0;
    uint8_t v6[16] {};
};

// Takes bare addresses: a text with a prefix, "any" or null leaves family 0. An IPv4-mapped text
// is read as family 6, so unless it is reduced first it is compared with IPv6 networks and "any",
// not with IPv4 ones.
Address parse_address(const char* text)
{
    Address a;
    if (text == nullptr)
    {
        return a;
    }
    if (inet_pton(AF_INET, text, &a.v4) == 1)
    {
        a.family = 4;
    }
    else if (inet_pton(AF_INET6, text, a.v6) == 1)
    {
        a.family = 6;
    }
    return a;
}

// Whether the rule's own network holds the address, before any negation.
bool network_contains(const tv_ip_rule_t& rule, const Address& a)
{
    if (a.family == 4)
    {
        // "any" needs no case of its own here: it is stored as a non-IPv6 rule with a zero mask,
        // which holds every IPv4 address. For IPv6 addresses the flag has to be asked.
        return !rule.is_ipv6 && contains_v4(&rule.network.v4, a.v4);
    }
    if (a.family == 6)
    {
        return rule.any || (rule.is_ipv6 && contains_v6(&rule.network.v6, a.v6));
    }
    return false;
}

// The view of an allocated record the membership tests read; none without a network.
bool rule_of(const tv_ip_t* entry, tv_ip_rule_t* rule)
{
    // The type behind the network pointer is chosen by is_ipv6 alone, so the flag must agree with
    // what was allocated.
    if (entry == nullptr || entry->network == nullptr)
    {
        return false;
    }
    *rule = tv_ip_rule_t {};
    rule->is_ipv6 = entry->is_ipv6;
    rule->negated = entry->negated;
    // Told by the text, because a zero IPv4 network may equally be a "/0" network, which must not
    // hold IPv6 addresses.
    rule->any = entry->ip != nullptr && strcmp(entry->ip, "any") == 0;
    if (entry->is_ipv6)
    {
        memcpy(&rule->network.v6, entry->network, sizeof(tv_ipv6_net_t));
    }
    else
    {
        memcpy(&rule->network.v4, entry->network, sizeof(tv_ipv4_net_t));
    }
    return true;
}
// "/08" as "/8" and "/000" as "/0"; a dotted netmask is left as it is.
std::string strip_prefix_zeros(std::string text)
{
    const size_t slash = text.find('/');
    // A single digit after the slash is left alone, so "/0" survives. Any character that is not a
    // digit also returns the text unchanged, which spares dotted netmasks.
    if (slash == std::string::npos || slash + 2 >= text.size() || text[slash + 1] != '0'
        || text.find_first_not_of("0123456789", slash + 1) != std::string::npos)
    {
        return text;
    }
    // For "/08" the first non-zero digit is two places after the slash, so 2 - 1 = 1 character
    // goes. For "/000" there is none; the last zero is kept and two go.
    const size_t first = text.find_first_not_of('0', slash + 1);
    text.erase(slash + 1, (first == std::string::npos ? text.size() - 1 : first) - slash - 1);
    return text;
}

// Texts that name one address or network in another way than the patterns take, written as they take
// them: an IPv6 zone ("fe80::1%eth0") is dropped, as the address keeps no scope; a prefix length with
// leading zeros ("/08") loses them; "::" with a prefix is "0::"; an IPv6 address ending in a dotted
// quad ("::1.2.3.4") is written in groups, or as "::ffff:" and the quad when it is IPv4-mapped.
std::string written_plainly(const char* text)
{
    std::string out(text);
    const size_t colon = out.find(':');
    // Without a colon the text can only be IPv4, "any" or invalid, so the IPv6 rewrites below do
    // not apply.
    if (colon == std::string::npos)
    {
        return strip_prefix_zeros(out);
    }
    const size_t zone = out.find('%');
    if (zone != std::string::npos)
    {
        // The zone ends at the slash, so a prefix written after it is kept: "fe80::1%eth0/64"
        // becomes "fe80::1/64".
        const size_t slash = out.find('/', zone);
        const size_t end = slash == std::string::npos ? out.size() : slash;
        // Only an interface's name or number is a zone (at most 15 bytes, as the kernel names
        // them); anything else stays and is refused as no address.
        const bool named = end - zone <= 16
                           && std::all_of(out.begin() + static_cast<std::ptrdiff_t>(zone) + 1,
                                          out.begin() + static_cast<std::ptrdiff_t>(end), [](unsigned char c) {
                                              return isalnum(c) || c == '.' || c == '-' || c == '_';
                                          });
        if (named)
        {
            out.erase(zone, end - zone);
        }
    }
    out = strip_prefix_zeros(out);
    const size_t slash = out.find('/');
    std::string address = out.substr(0, slash);
    const std::string suffix = slash == std::string::npos ? "" : out.substr(slash);
    uint8_t bytes[16];
    // The pattern for a bare "::" takes no prefix, whereas "0::" matches one that does and names
    // the same address.
    if (address == "::" && !suffix.empty())
    {
        address = "0::";
    }
    else if (address.find('.') != std::string::npos && inet_pton(AF_INET6, address.c_str(), bytes) == 1)
    {
        // These twelve leading bytes mark an IPv4-mapped address. Writing it back as "::ffff:" and
        // the quad gives the one mapped spelling the first pattern takes, so longer spellings end
        // up as IPv4 rules too.
        static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        char written[48];
        if (memcmp(bytes, kMapped, sizeof(kMapped)) == 0)
        {
            snprintf(written, sizeof(written), "::ffff:%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
        }
        else
        {
            snprintf(written, sizeof(written), "%x:%x:%x:%x:%x:%x:%x:%x", bytes[0] << 8 | bytes[1],
                     bytes[2] << 8 | bytes[3], bytes[4] << 8 | bytes[5], bytes[6] << 8 | bytes[7],
                     bytes[8] << 8 | bytes[9], bytes[10] << 8 | bytes[11], bytes[12] << 8 | bytes[13],
                     bytes[14] << 8 | bytes[15]);
        }
        address = written;
    }
    return address + suffix;
}

} // namespace

void tv_init_netmasks(void)
{
    for (unsigned n = 0; n <= 32; ++n)
    {
        // 32 is set apart because shifting a 32-bit value by 32 is undefined. For 24 the shift
        // leaves 0xFF and the complement is 0xFFFFFF00, stored in network order to match what
        // inet_pton yields.
        g_netmasks[n] = n == 0 ? 0 : htonl(n == 32 ? 0xFFFFFFFFU : ~(0xFFFFFFFFU >> n));
    }
    g_netmasks_ready = true;
}

int TV_GetIPv4FromIPv6(char* text, size_t size)
{
    if (text == nullptr || size == 0)
    {
        return 0;
    }
    const Match m = run(patterns().mapped, text);
    if (!m.matched)
    {
        return 0;
    }
    // The match holds its own copy of the text, so writing over the input is sound; a text that
    // does not match is left untouched.
    snprintf(text, size, "%s", m.address.c_str());
    return 1;
}

int TV_ExpandIPv6(char* text, size_t size)
{
    if (text == nullptr)
    {
        return -1;
    }
    // The splitting below writes terminators, so it is done on a copy, and the caller's text stays
    // as it was when -1 is returned.
    char copy[kIpText + 1];
    snprintf(copy, sizeof(copy), "%s", text);
    char* address = copy;
    while (*address == '/')
    {
        ++address;
    }
    unsigned long prefix = 0;
    // Searching starts one character on, and the test for an empty text keeps that start inside
    // the string. Repeated slashes before the number are skipped, and a further slash ends it.
    char* slash = *address ? strchr(address + 1, '/') : nullptr;
    if (slash != nullptr)
    {
        *slash = '\0';
        char* p = slash + 1;
        while (*p == '/')
        {
            ++p;
        }
        char* end = strchr(p, '/');
        if (end != nullptr)
        {
            *end = '\0';
        }
        prefix = strtoul(p, nullptr, 10);
    }
    uint8_t b[16];
    if (inet_pton(AF_INET6, address, b) != 1 || prefix > 128)
    {
        return -1;
    }
    char out[64];
    int n = snprintf(out, sizeof(out), "%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X", b[0],
                     b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    if (prefix != 0)
    {
        snprintf(out + n, sizeof(out) - static_cast<size_t>(n), "/%lu", prefix);
    }
    // The result is 0 even when the size cuts the text; 44 bytes hold the longest form with its
    // terminator.
    snprintf(text, size, "%s", out);
    return 0;
}

int tv_ip_rule_read(const char* given, tv_ip_rule_t* rule)
{
    *rule = tv_ip_rule_t {};
    if (given == nullptr)
    {
        return 0;
    }
    const bool negated = *given == '!';
    // Only one "!" is taken off; a second stays in the text and matches no pattern.
    const std::string plain = written_plainly(negated ? given + 1 : given);
    const char* text = plain.c_str();
    rule->negated = negated ? 1 : 0;
    // Filled before any check, so callers can still name a refused text. The mapped form is
    // reduced next, and an IPv6 text is expanded only once it has been accepted.
    snprintf(rule->ip, sizeof(rule->ip), "%s", text);
    TV_GetIPv4FromIPv6(rule->ip, sizeof(rule->ip));

    if (strcmp(text, "any") == 0)
    {
        rule->any = 1;
        return 2;
    }

    size_t which = kPatternCount;
    Match m;
    for (size_t i = 0; i < kPatternCount; ++i)
    {
        m = run(patterns().address[i], text);
        if (m.matched)
        {
            which = i;
            break;
        }
    }
    // The network is still all zero here, a mask that would hold every IPv4 address, so a caller
    // must heed the 0 before testing anything against the rule.
    if (which == kPatternCount)
    {
        return 0;
    }
    const int result = m.has_suffix ? 2 : 1;

    if (which == 0)
    {
        uint32_t address = 0;
        if (inet_pton(AF_INET, m.address.c_str(), &address) != 1)
        {
            return 0;
        }
        uint32_t netmask = 0xFFFFFFFFU;
        if (m.has_suffix && m.suffix.size() > 2)
        {
            if (inet_pton(AF_INET, m.suffix.c_str(), &netmask) != 1)
            {
                return 0;
            }
        }
        else if (m.has_suffix)
        {
            netmask = netmask_of(static_cast<unsigned>(atoi(m.suffix.c_str())));
        }
        rule->network.v4.netmask = netmask;
        // Host bits written in the text are dropped here, as contains_v4 relies on it.
        rule->network.v4.address = address & netmask;
        return result;
    }

    rule->is_ipv6 = 1;
    uint8_t address[16];
    if (inet_pton(AF_INET6, m.address.c_str(), address) != 1)
    {
        return 0;
    }
    unsigned prefix = 128;
    if (m.has_suffix)
    {
        if (m.suffix.size() > 3 || atoi(m.suffix.c_str()) > 128)
        {
            return 0;
        }
        prefix = static_cast<unsigned>(atoi(m.suffix.c_str()));
    }
    tv_ipv6_net_t& net = rule->network.v6;
    for (unsigned i = 0; i < 16; ++i)
    {
        // Bits of the prefix that fall into byte i, from 0 to 8. For "/20" bytes 0 and 1 get 8,
        // byte 2 gets 20 - 16 = 4 and the rest 0; 0xFF << 4 cut to a byte is 0xF0.
        const unsigned bits = prefix > i * 8 ? (prefix - i * 8 >= 8 ? 8 : prefix - i * 8) : 0;
        net.netmask[i] = static_cast<uint8_t>(bits == 0 ? 0 : 0xFF << (8 - bits));
        net.address[i] = address[i] & net.netmask[i];
    }
    TV_ExpandIPv6(rule->ip, sizeof(rule->ip) - 1);
    return result;
}

int tv_ip_rule_admits(const tv_ip_rule_t* rule, const char* address)
{
    if (rule == nullptr)
    {
        return 0;
    }
    const Address a = parse_address(address);
    // An unreadable address is turned away before the negation, otherwise a negated rule would
    // admit it.
    if (a.family == 0)
    {
        return 0;
    }
    return network_contains(*rule, a) != static_cast<bool>(rule->negated) ? 1 : 0;
}

int TV_IPInRange(const char* address, const tv_ip_t* range)
{
    tv_ip_rule_t rule;
    // A record without a network admits nothing, even when it is negated.
    return rule_of(range, &rule) ? tv_ip_rule_admits(&rule, address) : 0;
}

int TV_IPInRangeList(const char* address, tv_ip_t* const* list)
{
    const Address a = parse_address(address);
    if (a.family == 0 || list == nullptr)
    {
        return 0;
    }
    bool has_plain = false;
    bool in_plain = false;
    for (tv_ip_t* const* entry = list; *entry != nullptr; ++entry)
    {
        tv_ip_rule_t rule;
        const bool inside = rule_of(*entry, &rule) && network_contains(rule, a);
        // An exclusion that holds the address decides at once, so it wins over plain entries
        // wherever it stands in the list.
        if ((*entry)->negated)
        {
            if (inside)
            {
                return 0;
            }
        }
        else
        {
            // Set even for a plain entry that has no network: such an entry matches nothing, yet
            // it stops the list from counting as exclusions only. An empty list admits any
            // readable address.
            has_plain = true;
            in_plain = in_plain || inside;
        }
    }
    return in_plain || !has_plain ? 1 : 0;
}

int TV_FormatIPWithPrefix(const tv_ip_t* ip, char* buffer, size_t size)
{
    if (ip == nullptr || ip->ip == nullptr || buffer == nullptr || size == 0)
    {
        return -1;
    }
    const char* mark = ip->negated ? "!" : "";
    // A prefix or netmask in the stored text is cut off; the one printed is worked out from the
    // mask.
    const size_t address_length = strcspn(ip->ip, "/");
    const int length = static_cast<int>(address_length);
    int written = 0;
    // -1 means that no prefix is printed, since 0 is a valid length.
    int prefix = -1;

    // The family is read from the text here, not from is_ipv6, so a colon in the text requires an
    // IPv6 network behind the pointer.
    if (strchr(ip->ip, ':') != nullptr)
    {
        const auto* net = static_cast<const tv_ipv6_net_t*>(ip->network);
        if (net == nullptr)
        {
            return -1;
        }
        int bits = 0;
        for (const uint8_t byte : net->netmask)
        {
            bits += __builtin_popcount(byte);
        }
        prefix = bits < 128 ? bits : -1;
    }
    else
    {
        const auto* net = static_cast<const tv_ipv4_net_t*>(ip->network);
        if (net == nullptr)
        {
            return -1;
        }
        // "any" has a zero mask and would otherwise be printed as "any/0".
        if (net->netmask != 0xFFFFFFFFU && strcmp(ip->ip, "any") != 0)
        {
            for (unsigned n = 0; n < 32; ++n)
            {
                if (netmask_of(n) == net->netmask)
                {
                    prefix = static_cast<int>(n);
                    break;
                }
            }
            if (prefix < 0)
            {
                return -1;
            }
        }
    }

    if (prefix >= 0)
    {
        written = snprintf(buffer, size, "%s%.*s/%d", mark, length, ip->ip, prefix);
    }
    else
    {
        written = snprintf(buffer, size, "%s%.*s", mark, length, ip->ip);
    }
    // A text that did not fit counts as a failure too, though the buffer then holds its cut
    // beginning.
    return written < 0 || static_cast<size_t>(written) >= size ? -1 : 0;
}
