// Tests of the token profile's parts: base64url, the compact split, agent ids, strict
// objects and SecureBytes.
#include <string>

#include <gtest/gtest.h>

#include <jwt_profile/base64Url.hpp>
#include <jwt_profile/canonicalAgentId.hpp>
#include <jwt_profile/compactParts.hpp>
#include <jwt_profile/secureBytes.hpp>
#include <jwt_profile/strictJsonObject.hpp>

using namespace jwt_profile::v1;

namespace
{
// Feeds tables of good and bad texts to the base64url, split, agent id and JSON parsers and checks
// both the verdict and the value that comes out. Each table row runs under a SCOPED_TRACE, so a
// failure names its input. The split table shares this signature, 43 letters A, which is the
// unpadded base64url form of 32 zero bytes; its rows change the length or the last letter to reach
// single refusals.
const std::string kSignature(43, 'A');
} // namespace

TEST(Base64Url, CanonicalTextsOnly)
{
    struct Case
    {
        std::string text;
        bool canonical;
        std::string bytes;
    };
    // Two characters carry 12 bits for one 8-bit byte, so the last 4 bits must be zero: AA passes
    // and AB does not. Three characters carry 18 bits for two bytes, leaving 2 spare: E is 000100
    // and passes, B is 000001 and does not. The characters + and / belong to the standard
    // alphabet, while - and _ replace them here.
    const Case cases[] = {
        {"", true, ""},
        {"AA", true, std::string(1, '\0')},
        {"AB", false, ""},  // unused bits set
        {"AAE", true, std::string("\0\x01", 2)},
        {"AAB", false, ""}, // unused bits set
        {"A", false, ""},   // length mod 4 == 1
        {"AAA=", false, ""},
        {"AA==", false, ""},
        {"+/AA", false, ""},
        {"-_AA", true, std::string("\xfb\xf0\x00", 3)},
        {"QUJD", true, "ABC"},
        {"QU JD", false, ""},
        {"QUJD\n", false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto decoded = base64UrlDecodeCanonical(c.text);
        // Stops the test on a wrong verdict, so the dereference below is reached only with a
        // value.
        ASSERT_EQ(decoded.has_value(), c.canonical);
        EXPECT_EQ(isCanonicalBase64Url(c.text), c.canonical);
        if (c.canonical)
        {
            EXPECT_EQ(*decoded, c.bytes);
            EXPECT_TRUE(isCanonicalBase64UrlOf(c.text, c.bytes.size()));
            EXPECT_FALSE(isCanonicalBase64UrlOf(c.text, c.bytes.size() + 1));
        }
    }
}

TEST(SplitCompact, Table)
{
    // This gives 4047 characters, and 4 + 1 + 4047 + 1 + 43 is 4096. One more A makes a payload of
    // 4048, a multiple of 4 and still canonical, so the 4097-byte row can fail on its length
    // alone.
    const std::string big = std::string(4096 - 1 - 43 - 1 - 4, 'A');
    struct Case
    {
        std::string name;
        std::string token;
        bool ok;
    };
    // The signature rows keep everything else valid. Dropping a letter leaves 42, which hold 31
    // bytes, and adding one makes 44, which hold 33. The 43rd letter has 2 spare bits: B sets one
    // of them and is refused, while E sets only a used bit and passes.
    const Case cases[] = {
        {"plain", "AAAA.AAAA." + kSignature, true},
        {"4096 bytes", "AAAA." + big + "." + kSignature, true},
        {"4097 bytes", "AAAA." + big + "A." + kSignature, false},
        {"empty", "", false},
        {"no dot", "AAAA", false},
        {"one dot", "AAAA.AAAA", false},
        {"first dot last", "AAAA.", false},
        {"empty signature", "AA.AA.", false},
        {"three dots", "AAAA.AAAA." + kSignature + ".", false},
        {"three dots inside", "AAAA.AA.AA." + kSignature, false},
        {"empty header", ".AAAA." + kSignature, false},
        {"empty payload", "AAAA.." + kSignature, false},
        {"padded header", "AA=.AAAA." + kSignature, false},
        {"header unused bits", "AB.AAAA." + kSignature, false},
        {"signature 42", "AAAA.AAAA." + kSignature.substr(1), false},
        {"signature 44", "AAAA.AAAA." + kSignature + "A", false},
        {"signature unused bits", "AAAA.AAAA." + kSignature.substr(1) + "B", false},
        {"signature last E", "AAAA.AAAA." + kSignature.substr(1) + "E", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CompactParts parts;
        ASSERT_EQ(splitCompact(c.token, parts), c.ok);
        if (c.ok)
        {
            // Joining the three parts with dots must give back the whole token, so no byte may be
            // lost or moved between parts.
            EXPECT_EQ(std::string(parts.header) + "." + std::string(parts.payload) + "." + std::string(parts.signature),
                      c.token);
            EXPECT_EQ(parts.signingInput, c.token.substr(0, c.token.rfind('.')));
        }
    }
}

TEST(CanonicalAgentId, PaddedToThreeDigits)
{
    EXPECT_EQ(CanonicalAgentId(0).text, "000");
    EXPECT_EQ(CanonicalAgentId(1).text, "001");
    EXPECT_EQ(CanonicalAgentId(42).text, "042");
    EXPECT_EQ(CanonicalAgentId(999).text, "999");
    EXPECT_EQ(CanonicalAgentId(1000).text, "1000");
    // The largest 32-bit number, which the table below also uses as its upper edge.
    EXPECT_EQ(CanonicalAgentId(4294967295U).text, "4294967295");

    struct Case
    {
        std::string text;
        bool ok;
    };
    // Only the text that the number itself would print is accepted. The number 1 prints as 001, so
    // both 1 and 0001 are refused, and 01000 is refused because 1000 needs no padding. 4294967296
    // is one past the 32-bit range.
    const Case cases[] = {{"001", true},     {"1", false},          {"0001", false}, {"1000", true},
                          {"01000", false},  {"4294967295", true},  {"4294967296", false},
                          {"", false},       {"00a", false},        {"+01", false},  {"04294967295", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto id = CanonicalAgentId::fromCanonicalText(c.text);
        ASSERT_EQ(id.has_value(), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(id->text, c.text);
        }
    }
}

TEST(StrictJsonObject, Table)
{
    // A field's position here picks its slot in the result, whatever the order in the text: n
    // lands in integers[0] and s in texts[1].
    static constexpr std::array<JsonField, 2> fields {{{"n", JsonKind::Integer}, {"s", JsonKind::String}}};
    struct Case
    {
        std::string text;
        bool ok;
        std::int64_t n;
        std::string s;
    };
    // An integer must be written as plain digits from 0 to INT64_MAX; -0 passes as 0, but 1.0 and
    // 1e3 do not. A non-ASCII character passes as an escape and comes out as UTF-8, while its raw
    // bytes are refused. The last row gives an explicit length so that the zero byte after the
    // object reaches the parser.
    const Case cases[] = {
        {R"({"n":5,"s":"x"})", true, 5, "x"},
        {" \t{\"s\":\"x\" , \"n\" : 0}\n ", true, 0, "x"},
        {R"({"n":-0,"s":""})", true, 0, ""},
        {R"({"n":9223372036854775807,"s":"x"})", true, INT64_MAX, "x"},
        {R"({"n":9223372036854775808,"s":"x"})", false, 0, ""},
        {R"({"n":-1,"s":"x"})", false, 0, ""},
        {R"({"n":1.0,"s":"x"})", false, 0, ""},
        {R"({"n":1e3,"s":"x"})", false, 0, ""},
        {R"({"n":"5","s":"x"})", false, 0, ""},
        {R"({"n":5,"s":5})", false, 0, ""},
        {R"({"n":5})", false, 0, ""},
        {R"({"n":5,"s":"x","t":1})", false, 0, ""},
        {R"({"n":5,"s":"x","s":"y"})", false, 0, ""},
        {R"({"N":5,"s":"x"})", false, 0, ""},
        {R"({"n":5,"s":{"a":1}})", false, 0, ""},
        {R"({"n":5,"s":["x"]})", false, 0, ""},
        {R"({"n":null,"s":"x"})", false, 0, ""},
        {R"({"n":true,"s":"x"})", false, 0, ""},
        {R"({"n":5,"s":"x"} x)", false, 0, ""},
        {R"({"n":5,"s":"x"}{})", false, 0, ""},
        {R"({"n":5,"s":"x")", false, 0, ""},
        {R"([{"n":5,"s":"x"}])", false, 0, ""},
        {"", false, 0, ""},
        {"   ", false, 0, ""},
        {R"({"n":5,"s":"\u00e9"})", true, 5, "\xc3\xa9"},
        {"{\"n\":5,\"s\":\"\xc3\xa9\"}", false, 0, ""},
        {std::string("{\"n\":5,\"s\":\"x\"}\0 x", 19), false, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        StrictJsonObject<2> out;
        // Refused rows expect an empty s and a zero n, so a failed parse must clear what the
        // caller had there and leave nothing half read, as with a good n followed by a bad s.
        out.texts[1] = "stale";
        ASSERT_EQ(StrictJsonObject<2>::parse(fields, c.text, out), c.ok);
        EXPECT_EQ(out.integers[0], c.n);
        EXPECT_EQ(out.texts[1], c.s);
    }
}

TEST(SecureBytes, WipeEmptiesAndCopiesAreIndependent)
{
    const std::uint8_t raw[] = {1, 2, 3, 4};
    SecureBytes key(raw, sizeof(raw));
    SecureBytes copy = key;
    EXPECT_TRUE(copy.equals(key));
    // Wiping the original must leave the copy's four bytes intact, which shows that the two do not
    // share storage.
    key.wipe();
    EXPECT_TRUE(key.empty());
    ASSERT_EQ(copy.size(), 4U);
    EXPECT_EQ(copy.data()[3], 4);
    EXPECT_FALSE(copy.equals(key));
    SecureBytes moved = std::move(copy);
    // The source of a move must read as empty; the check relies on SecureBytes keeping that
    // promise after std::move.
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved.size(), 4U);
}
