// Tests of the address calls: validation results and masked records, mapped forms,
// matches with negation, lists, the printed prefix.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <shared/ip_op.h>

namespace
{
// Parses a text on construction and owns the two buffers the parse may allocate. Copying is
// deleted because two records would free the same pointers.
struct Record
{
    // Zero-filled first, so that after a refused text the destructor's free calls meet null
    // pointers wherever the parse set nothing.
    tv_ip_t ip {};
    int result = 0;
    explicit Record(const char* text) { result = TV_IsValidIP(text, &ip); }
    ~Record()
    {
        free(ip.ip);
        free(ip.network);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    // v4() and v6() only cast the untyped network pointer; the caller has to pick the one that
    // matches is_ipv6.
    const tv_ipv4_net_t* v4() const { return static_cast<const tv_ipv4_net_t*>(ip.network); }
    const tv_ipv6_net_t* v6() const { return static_cast<const tv_ipv6_net_t*>(ip.network); }
};

// The value is in network byte order: inet_ntop reads its bytes as they lie in memory.
std::string dotted(uint32_t value)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &value, text, sizeof(text));
    return text;
}

// The size can be lowered to test short buffers. The marker <-1> cannot be mistaken for a printed
// address.
std::string formatted(const tv_ip_t& ip, size_t size = 64)
{
    std::vector<char> buffer(size);
    return TV_FormatIPWithPrefix(&ip, buffer.data(), buffer.size()) == 0 ? std::string(buffer.data()) : "<-1>";
}
} // namespace

TEST(IpValidate, ResultsForTexts)
{
    const struct
    {
        const char* text;
        // 0 is a refused text, 1 a single address, 2 a network. A prefix makes it a network even
        // with host bits set, and any counts as one.
        int result;
    } cases[] = {
        {"10.0.0.1", 1}, {"10.0.0.0/8", 2}, {"10.0.0.0/255.0.0.0", 2}, {"::ffff:10.0.0.1", 1},
        {"2001:db8::1/64", 2}, {"::", 1}, {"::/0", 2}, {"any", 2}, {"!10.0.0.0/8", 2}, {"!any", 2},
        {"256.0.0.1", 0}, {"01.2.3.4", 0}, {"10.0.0.1/33", 0}, {"host.example", 0}, {"", 0},
        {"1:2:3:4:5:6:7:8", 1}, {"fe80::1/129", 0}, {"::1", 1}, {"2001:db8::", 1}, {"!", 0}, {"!!10.0.0.1", 0},
        // Forms of earlier versions that name one address or network.
        {"10.0.0.0/08", 2}, {"2001:db8::/064", 2}, {"fe80::1%eth0", 1}, {"::1.2.3.4", 1}, {"fe80::1%", 1},
        {"10.0.0.1%eth0", 0}, {"10.0.0.0/0x8", 0},
        // A zone is an interface's name: not a long or arbitrary text.
        {"fe80::1%eth0.100-x_1abcd", 0}, {"::%a b", 0}, {"::%m\xff\xff", 0}, {"fe80::1%0123456789abcde", 1},
        // Control characters never pass, a final line feed included.
        {"10.0.0.9\n", 0}, {"10.0.0.0/8\n", 0}, {"::ffff:10.0.0.1\n", 0}, {"2001:db8::1\n", 0},
        {"2001:db8::1/64\n", 0}, {"::\n", 0}, {"10.0.0.9\r", 0}, {"10.0.0.9 ", 0}, {"any\n", 0},
    };
    for (const auto& c : cases)
    {
        // A null record asks for validation only; its answer must agree with the call that fills a
        // record.
        EXPECT_EQ(TV_IsValidIP(c.text, nullptr), c.result) << c.text;
        Record r(c.text);
        EXPECT_EQ(r.result, c.result) << c.text;
    }
    EXPECT_EQ(TV_IsValidIP(nullptr, nullptr), 0);
}

TEST(IpValidate, RecordsHoldTheMaskedNetwork)
{
    {
        Record r("10.0.0.1");
        EXPECT_EQ(r.ip.is_ipv6, 0);
        EXPECT_EQ(dotted(r.v4()->address), "10.0.0.1");
        // An address without a prefix gets the full mask, as if /32 had been written.
        EXPECT_EQ(dotted(r.v4()->netmask), "255.255.255.255");
    }
    for (const char* text : {"10.1.2.3/8", "10.0.0.0/255.0.0.0"})
    {
        Record r(text);
        EXPECT_EQ(dotted(r.v4()->address), "10.0.0.0") << text;
        EXPECT_EQ(dotted(r.v4()->netmask), "255.0.0.0") << text;
        EXPECT_STREQ(r.ip.ip, text);
    }
    {
        Record r("::ffff:10.0.0.1");
        // An IPv4-mapped address becomes a plain IPv4 record, text included, so it can match IPv4
        // networks.
        EXPECT_EQ(r.ip.is_ipv6, 0);
        EXPECT_STREQ(r.ip.ip, "10.0.0.1");
    }
    {
        Record r("2001:db8::1/64");
        ASSERT_EQ(r.ip.is_ipv6, 1);
        // The text is expanded to eight full upper-case groups and still shows the host part ::1;
        // only the binary address is masked.
        EXPECT_STREQ(r.ip.ip, "2001:0DB8:0000:0000:0000:0000:0000:0001/64");
        // The twelve bytes not listed are zero, so the comparison also proves that the final 1 of
        // the input was masked away.
        const uint8_t network[16] = {0x20, 0x01, 0x0d, 0xb8};
        EXPECT_EQ(memcmp(r.v6()->address, network, 16), 0);
        for (int i = 0; i < 16; ++i)
        {
            // A /64 prefix covers 64 / 8 = 8 whole bytes of ones; the other eight are zero.
            EXPECT_EQ(r.v6()->netmask[i], i < 8 ? 0xFF : 0x00);
        }
    }
    {
        Record r("!10.0.0.0/8");
        // The mark moves into the negated flag and is dropped from the stored text.
        EXPECT_EQ(r.ip.negated, 1);
        EXPECT_STREQ(r.ip.ip, "10.0.0.0/8");
    }
    {
        Record r("any");
        EXPECT_EQ(r.ip.negated, 0);
        const uint8_t zeros[32] = {};
        // Reads 32 bytes, a 16-byte address and a 16-byte mask, so the record for any must be as
        // large as an IPv6 one.
        EXPECT_EQ(memcmp(r.ip.network, zeros, 32), 0);
    }
}

TEST(IpValidate, MappedReductionAndExpansion)
{
    char mapped[64] = "::FFFF:192.168.0.1/24";
    // Returns 1 when the text was mapped and has been rewritten in place, 0 when it was left
    // alone. The /24 is carried over unchanged, not reduced by 96.
    EXPECT_EQ(TV_GetIPv4FromIPv6(mapped, sizeof(mapped)), 1);
    EXPECT_STREQ(mapped, "192.168.0.1/24");
    char plain[64] = "192.168.0.1";
    EXPECT_EQ(TV_GetIPv4FromIPv6(plain, sizeof(plain)), 0);
    EXPECT_STREQ(plain, "192.168.0.1");

    // Expansion happens in the caller's buffer, which must hold the longer result: 39 characters,
    // the prefix and the terminator, here 43 bytes in all.
    char v6[64] = "fe80::a/10";
    EXPECT_EQ(TV_ExpandIPv6(v6, sizeof(v6)), 0);
    EXPECT_STREQ(v6, "FE80:0000:0000:0000:0000:0000:0000:000A/10");
    char zero[64] = "::1/0";
    EXPECT_EQ(TV_ExpandIPv6(zero, sizeof(zero)), 0);
    // A prefix of 0 is not written back, so the expanded text alone does not tell /0 from no
    // prefix.
    EXPECT_STREQ(zero, "0000:0000:0000:0000:0000:0000:0000:0001");
    char bad[64] = "::1/129";
    EXPECT_EQ(TV_ExpandIPv6(bad, sizeof(bad)), -1);
    char v4[64] = "10.0.0.1";
    EXPECT_EQ(TV_ExpandIPv6(v4, sizeof(v4)), -1);
}

TEST(IpMatch, SingleRecordsWithNegation)
{
    const struct
    {
        const char* network;
        const char* address;
        int inside;
    } cases[] = {
        {"10.0.0.0/8", "10.1.2.3", 1}, {"10.0.0.0/8", "11.0.0.1", 0}, {"10.0.0.0/8", "::1", 0},
        {"any", "::1", 1}, {"any", "192.0.2.1", 1}, {"2001:db8::/32", "2001:db8:1::5", 1},
        {"2001:db8::/32", "2001:db9::5", 0}, {"2001:db8::/32", "10.0.0.1", 0}, {"10.0.0.0/8", "not-an-ip", 0},
        {"!10.0.0.0/8", "10.1.2.3", 0}, {"!10.0.0.0/8", "11.0.0.1", 1}, {"!any", "10.0.0.1", 0}, {"!any", "::1", 0},
        {"!10.0.0.0/8", "garbage", 0},
    };
    for (const auto& c : cases)
    {
        Record r(c.network);
        ASSERT_GT(r.result, 0) << c.network;
        EXPECT_EQ(TV_IPInRange(c.address, &r.ip), c.inside) << c.network << " " << c.address;
        // Both calls must give the same answer for a single record.
        EXPECT_EQ(TV_IPMatches(c.address, &r.ip), c.inside);
    }
    // A refused text admits nobody, negated or not.
    for (const char* refused : {"!garbage", "garbage", "!10.0.0.0/33"})
    {
        // The negated texts matter most here: a record that kept the flag but had no network would
        // otherwise match every address.
        Record r(refused);
        ASSERT_EQ(r.result, 0) << refused;
        EXPECT_EQ(TV_IPInRange("10.0.0.1", &r.ip), 0) << refused;
        EXPECT_EQ(TV_IPInRange("::1", &r.ip), 0) << refused;
    }
}

TEST(IpMatch, ListsNeedAPlainEntryAndNoNegatedOne)
{
    const struct
    {
        std::vector<const char*> entries;
        const char* address;
        int inside;
    } cases[] = {
        {{"10.0.0.0/8", "192.168.0.0/16"}, "192.168.4.4", 1},
        {{"10.0.0.0/8", "192.168.0.0/16"}, "172.16.0.1", 0},
        {{"10.0.0.0/8", "!10.1.0.0/16"}, "10.2.0.1", 1},
        {{"10.0.0.0/8", "!10.1.0.0/16"}, "10.1.0.1", 0},
        {{"!10.1.0.0/16", "10.0.0.0/8"}, "10.1.0.1", 0},
        {{"!10.0.0.0/8"}, "10.0.0.1", 0},
        {{"!10.0.0.0/8"}, "192.0.2.1", 1},
        {{"!10.0.0.0/8"}, "::1", 1},
        {{"10.0.0.0/8"}, "::1", 0},
        {{"any", "!192.0.2.0/24"}, "192.0.2.9", 0},
        {{"any", "!192.0.2.0/24"}, "2001:db8::1", 1},
        {{"!any"}, "10.0.0.1", 0},
        {{"2001:db8::/32", "!2001:db8:bad::/48"}, "2001:db8:bad::1", 0},
        {{"2001:db8::/32", "!2001:db8:bad::/48"}, "2001:db8:600d::1", 1},
        {{"2001:db8::/32", "!2001:db8:bad::/48"}, "2001:db8:1::1", 1},
        {{}, "10.0.0.1", 1},
    };
    for (const auto& c : cases)
    {
        // Records are allocated one by one because they cannot be copied and the list points into
        // them; their addresses must hold while the vector grows.
        std::vector<Record*> records;
        std::vector<tv_ip_t*> list;
        for (const char* text : c.entries)
        {
            records.push_back(new Record(text));
            list.push_back(&records.back()->ip);
        }
        // A null pointer ends the list, so the case without entries passes a list of just this
        // terminator.
        list.push_back(nullptr);
        EXPECT_EQ(TV_IPInRangeList(c.address, list.data()), c.inside) << c.address;
        EXPECT_EQ(TV_IPFoundList(c.address, list.data()), c.inside);
        // The list's pointers refer to these records, so they are deleted only after both calls.
        for (Record* r : records)
        {
            delete r;
        }
    }
    // No list at all admits nobody, unlike the empty list above, which admits everybody.
    EXPECT_EQ(TV_IPInRangeList("10.0.0.1", nullptr), 0);
}

TEST(IpFormat, PrefixFromTheMaskAndTheNegationMark)
{
    const struct
    {
        const char* text;
        const char* printed;
    } cases[] = {
        {"192.168.1.7", "192.168.1.7"}, {"10.0.0.0/8", "10.0.0.0/8"}, {"10.0.0.0/255.0.0.0", "10.0.0.0/8"},
        {"10.0.0.5/32", "10.0.0.5"}, {"0.0.0.0/0", "0.0.0.0/0"}, {"any", "any"}, {"!any", "!any"},
        {"!10.0.0.0/8", "!10.0.0.0/8"}, {"::1", "0000:0000:0000:0000:0000:0000:0000:0001"},
        {"2001:db8::1/64", "2001:0DB8:0000:0000:0000:0000:0000:0001/64"}, {"10.0.0.0/255.0.255.0", "<-1>"},
    };
    for (const auto& c : cases)
    {
        Record r(c.text);
        ASSERT_GT(r.result, 0) << c.text;
        const std::string printed = formatted(r.ip);
        EXPECT_EQ(printed, c.printed) << c.text;
        if (printed != "<-1>")
        {
            // Round trip: printed text must be accepted again and print the same, so that
            // formatted entries can be stored and reread.
            Record again(printed.c_str());
            EXPECT_GT(again.result, 0) << printed;
            EXPECT_EQ(formatted(again.ip), printed);
        }
    }
    Record r("10.0.0.0/8");
    EXPECT_EQ(formatted(r.ip, 10), "<-1>");
    EXPECT_EQ(formatted(r.ip, 11), "10.0.0.0/8");
}
