// Tests of the request token verifier against tokens signed by python3: the profile's
// cases, the header read before a key, and the clock's edges.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <externalTools.hpp>
#include <jwt_profile/requestTokenVerifier.hpp>

using namespace jwt_profile::v1;

namespace
{
// Builds header and payload texts, has python3 sign them, and passes the tokens to
// JwtRequestTokenVerifier with a chosen key, policy and time. The main table may alter a token
// after signing and names the result code it expects; two further tests cover the header step
// alone and extreme clock values. Time is handed in, so results do not depend on the machine's
// clock. Several payloads spell this number out as text, so changing it means changing them too.
constexpr std::int64_t kNow = 1'700'000'000;
const std::string kKey(32, '\x42');
// Same length as kKey, so a case signed with it can fail only on the key's content and not on its
// size.
const std::string kOtherKey(32, '\x43');
const std::string kHeader = R"({"alg":"HS256","typ":"kelto-agent+jwt","kid":"001"})";
// 22 characters carry 132 bits, which is 16 bytes and 4 spare bits that must be zero. Cases with
// 21 or 23 characters, or with a final B, break that form.
constexpr const char* kJti = "AAAAAAAAAAAAAAAAAAAAAA";

// Sets nbf equal to iat, so a case where they differ has to write its payload by hand. The extra
// text goes in right after the closing quote of jti and must therefore begin with a comma, as in
// ,"x":1.
std::string claims(std::int64_t iat, std::int64_t exp, const std::string& extra = "", const std::string& jti = kJti)
{
    return R"({"sub":"001","iss":"kelto-agent/001","iat":)" + std::to_string(iat) + R"(,"nbf":)"
           + std::to_string(iat) + R"(,"exp":)" + std::to_string(exp) + R"(,"jti":")" + jti + "\"" + extra + "}";
}

SecureBytes bytesOf(const std::string& text)
{
    return SecureBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::chrono::system_clock::time_point at(std::int64_t seconds)
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

using Mutation = std::function<std::string(const std::string&)>;

// One row of the main table. A row that gives only name, header and payload is signed and verified
// with the same key under the default policy and is expected to pass.
struct Case
{
    std::string name;
    std::string header;
    std::string payload;
    std::string signKey {kKey};
    std::string verifyKey {kKey};
    // Maximum age, then skew, in seconds. With 60 and 30, a token issued 80 s ago passes because
    // 80 is at most 90. An exp 30 s past still passes, since now - 30 equals it, and 31 s past
    // does not. An iat may be 30 s ahead but not 31.
    TimePolicy policy {60, 30};
    // Applied to the finished token, so the change is not covered by the signature. Left empty,
    // the token goes in as signed.
    Mutation mutate {};
    // In the table, 1 stands for a token of the wrong form or with claims that break the profile,
    // 2 for a key or signature that does not fit, 3 for a time outside the window, and 4 for a sub
    // or iss that does not match the kid.
    int expected {0}; // VerifyError, 0 for a verified token
};

// Index 0 is the header, 1 the payload, and any other value the signature. The token must contain
// two dots. With a.b.c, index 1 and x, the dots are at 1 and 3 and the result is a.x.c.
std::string replacePart(const std::string& token, int index, const std::string& replacement)
{
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    if (index == 0)
    {
        return replacement + token.substr(first);
    }
    if (index == 1)
    {
        return token.substr(0, first + 1) + replacement + token.substr(second);
    }
    return token.substr(0, second + 1) + replacement;
}

std::string partOf(const std::string& token, int index)
{
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    if (index == 0)
    {
        return token.substr(0, first);
    }
    if (index == 1)
    {
        // The length leaves out both dots: for a.b.c that is 3 - 1 - 1, one character.
        return token.substr(first + 1, second - first - 1);
    }
    return token.substr(second + 1);
}
} // namespace

TEST(JwtRequestTokenVerifier, CasesOfTheProfile)
{
    // Lives for exactly 60 s, the longest span between iat and exp that the table accepts.
    const std::string valid = claims(kNow - 5, kNow + 55);
    // Some rows fix the order of the checks. A token that is both wrongly signed and expired must
    // report 2, so the signature is judged before the time. With a maximum age of 20, a token that
    // lives 50 s reports 3 and not 1, so the 60 s limit on its lifetime does not come from the
    // policy.
    std::vector<Case> cases = {
        {"valid", kHeader, valid},
        {"members in any order", R"({"kid":"001","typ":"kelto-agent+jwt","alg":"HS256"})", valid},
        {"4097 bytes", kHeader, valid, kKey, kKey, {60, 30},
         [](const std::string& t) { return t + "." + std::string(4097 - t.size() - 1, 'A'); }, 1},
        {"three dots", kHeader, valid, kKey, kKey, {60, 30}, [](const std::string& t) { return t + ".AAAA"; }, 1},
        {"header padded with =", kHeader, valid, kKey, kKey, {60, 30},
         [](const std::string& t) { return replacePart(t, 0, partOf(t, 0) + "="); }, 1},
        {"signature with non-zero trailing bits", kHeader, valid, kKey, kKey, {60, 30},
         [](const std::string& t)
         {
             auto signature = partOf(t, 2);
             signature.back() = signature.back() == 'A' ? 'B' : 'A';
             return replacePart(t, 2, signature);
         },
         1},
        {"alg in lower case", R"({"alg":"hs256","typ":"kelto-agent+jwt","kid":"001"})", valid, kKey, kKey, {60, 30}, {}, 1},
        {"typ differs", R"({"alg":"HS256","typ":"JWT","kid":"001"})", valid, kKey, kKey, {60, 30}, {}, 1},
        {"kid 1", R"({"alg":"HS256","typ":"kelto-agent+jwt","kid":"1"})",
         R"({"sub":"1","iss":"kelto-agent/1","iat":)" + std::to_string(kNow) + R"(,"nbf":)" + std::to_string(kNow)
             + R"(,"exp":)" + std::to_string(kNow + 10) + R"(,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
         kKey, kKey, {60, 30}, {}, 1},
        {"kid a number", R"({"alg":"HS256","typ":"kelto-agent+jwt","kid":1})", valid, kKey, kKey, {60, 30}, {}, 1},
        {"kid twice", R"({"alg":"HS256","typ":"kelto-agent+jwt","kid":"001","kid":"001"})", valid, kKey, kKey,
         {60, 30}, {}, 1},
        {"extra header member", R"({"alg":"HS256","typ":"kelto-agent+jwt","kid":"001","x":1})", valid, kKey, kKey,
         {60, 30}, {}, 1},
        {"byte 0x80 in header", "{\"alg\":\"HS256\",\"typ\":\"kelto-agent+jwt\",\"kid\":\"001\x80\"}", valid, kKey,
         kKey, {60, 30}, {}, 1},
        {"header an array", R"(["HS256"])", valid, kKey, kKey, {60, 30}, {}, 1},
        {"extra payload member", kHeader, claims(kNow, kNow + 10, R"(,"x":1)"), kKey, kKey, {60, 30}, {}, 1},
        {"repeated payload member", kHeader, claims(kNow, kNow + 10, R"(,"exp":1)"), kKey, kKey, {60, 30}, {}, 1},
        {"byte 0x80 in payload", kHeader, claims(kNow, kNow + 10, "", "AAAAAAAAAAAAAAAAAAAA\x80" "A"), kKey, kKey,
         {60, 30}, {}, 1},
        {"float iat", kHeader,
         R"({"sub":"001","iss":"kelto-agent/001","iat":1700000000.0,"nbf":1700000000,"exp":1700000010,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
         kKey, kKey, {60, 30}, {}, 1},
        {"exponent iat", kHeader,
         R"({"sub":"001","iss":"kelto-agent/001","iat":1.7e9,"nbf":1700000000,"exp":1700000010,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
         kKey, kKey, {60, 30}, {}, 1},
        {"negative iat", kHeader, claims(-5, 10), kKey, kKey, {60, 30}, {}, 1},
        {"nbf differs from iat", kHeader,
         R"({"sub":"001","iss":"kelto-agent/001","iat":1700000000,"nbf":1700000001,"exp":1700000010,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
         kKey, kKey, {60, 30}, {}, 1},
        {"exp - iat 61 while fresh", kHeader, claims(kNow, kNow + 61), kKey, kKey, {60, 30}, {}, 1},
        {"exp - iat 60", kHeader, claims(kNow, kNow + 60)},
        {"exp equal to iat", kHeader, claims(kNow, kNow), kKey, kKey, {60, 30}, {}, 1},
        {"sub of another agent", kHeader,
         R"({"sub":"002","iss":"kelto-agent/001","iat":1700000000,"nbf":1700000000,"exp":1700000010,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
         kKey, kKey, {60, 30}, {}, 4},
        {"iss of another agent", kHeader,
         R"({"sub":"001","iss":"kelto-agent/002","iat":1700000000,"nbf":1700000000,"exp":1700000010,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
         kKey, kKey, {60, 30}, {}, 4},
        {"iss with a longer prefix", kHeader,
         R"({"sub":"001","iss":"kelto-agent//001","iat":1700000000,"nbf":1700000000,"exp":1700000010,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
         kKey, kKey, {60, 30}, {}, 4},
        {"another key", kHeader, valid, kOtherKey, kKey, {60, 30}, {}, 2},
        {"another key and expired", kHeader, claims(kNow - 3600, kNow - 3590), kOtherKey, kKey, {60, 30}, {}, 2},
        {"31-byte key", kHeader, valid, std::string(31, 'k'), std::string(31, 'k'), {60, 30}, {}, 2},
        {"old but within age and skew", kHeader, claims(kNow - 80, kNow - 20)},
        {"iat 31 s ahead", kHeader, claims(kNow + 31, kNow + 60), kKey, kKey, {60, 30}, {}, 3},
        {"iat 30 s ahead", kHeader, claims(kNow + 30, kNow + 60)},
        {"older than max age 20 plus skew", kHeader, claims(kNow - 60, kNow - 10), kKey, kKey, {20, 30}, {}, 3},
        {"exp 31 s past", kHeader, claims(kNow - 50, kNow - 31), kKey, kKey, {60, 30}, {}, 3},
        {"exp 30 s past", kHeader, claims(kNow - 50, kNow - 30)},
        {"no skew", kHeader, claims(kNow + 1, kNow + 10), kKey, kKey, {60, 0}, {}, 3},
        {"jti 21 characters", kHeader, claims(kNow, kNow + 10, "", std::string(21, 'A')), kKey, kKey, {60, 30}, {}, 1},
        {"jti 23 characters", kHeader, claims(kNow, kNow + 10, "", std::string(23, 'A')), kKey, kKey, {60, 30}, {}, 1},
        {"jti with non-zero trailing bits", kHeader, claims(kNow, kNow + 10, "", std::string(21, 'A') + "B"), kKey,
         kKey, {60, 30}, {}, 1},
        {"jti with =", kHeader, claims(kNow, kNow + 10, "", std::string(20, 'A') + "=="), kKey, kKey, {60, 30}, {}, 1},
    };

    std::vector<testtools::TokenInput> inputs;
    for (const auto& c : cases)
    {
        // Signs with signKey, while the verifier later gets verifyKey; rows where the two differ
        // test a wrong key.
        inputs.push_back({c.header, c.payload, c.signKey});
    }
    // One python3 run signs the whole table. The tokens come back in input order, so index i below
    // refers to the same case in both vectors.
    const auto tokens = testtools::pythonTokens(inputs);
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string token = c.mutate ? c.mutate(tokens[i]) : tokens[i];
        const auto outcome = JwtRequestTokenVerifier::verifyImpl(token, bytesOf(c.verifyKey), c.policy, at(kNow));
        if (c.expected == 0)
        {
            // The message after the macro is evaluated only when the assertion fails, and then the
            // variant holds the error. On success std::get is not called and so cannot throw.
            ASSERT_TRUE(std::holds_alternative<CanonicalAgentId>(outcome))
                << static_cast<int>(std::get<VerifyError>(outcome));
            EXPECT_EQ(std::get<CanonicalAgentId>(outcome).text, "001");
            EXPECT_EQ(std::get<CanonicalAgentId>(outcome).number, 1U);
        }
        else
        {
            ASSERT_TRUE(std::holds_alternative<VerifyError>(outcome));
            EXPECT_EQ(static_cast<int>(std::get<VerifyError>(outcome)), c.expected);
        }
    }
}

TEST(JwtRequestTokenVerifier, HeaderIsReadBeforeAnyKeyIsKnown)
{
    // The payload {} lacks every claim, yet the call below must succeed, because this step judges
    // no claims.
    const auto tokens = testtools::pythonTokens({{R"({"alg":"HS256","typ":"kelto-agent+jwt","kid":"1234"})", "{}", kKey}});
    JwtRequestTokenVerifier::Parsed parsed;
    // Zero means that the header was read, as with the expected codes above.
    ASSERT_EQ(JwtRequestTokenVerifier::parseUpToHeader(tokens[0], parsed), 0);
    ASSERT_TRUE(parsed.agent);
    EXPECT_EQ(parsed.agent->number, 1234U);
    EXPECT_EQ(parsed.agent->text, "1234");
    EXPECT_EQ(parsed.parts.signingInput, tokens[0].substr(0, tokens[0].rfind('.')));

    // Reuses the same object on purpose: the agent left by the first call must be gone after a
    // failed one, or a caller could pick a key for the wrong agent. AAAA decodes to three zero
    // bytes, which are no JSON object.
    EXPECT_NE(JwtRequestTokenVerifier::parseUpToHeader("AAAA.AAAA." + std::string(43, 'A'), parsed), 0);
    EXPECT_FALSE(parsed.agent);
}

TEST(JwtRequestTokenVerifier, TimeWindowEdgesOfTheClock)
{
    // The first token's exp is the largest 64-bit value, so adding any skew to it would overflow;
    // the window check subtracts the skew from the other side instead. The second starts at 0, the
    // lowest iat possible, since negative ones are refused.
    const auto tokens = testtools::pythonTokens({
        {kHeader, claims(INT64_MAX - 60, INT64_MAX), kKey},
        {kHeader, claims(0, 60), kKey},
    });
    const TimePolicy policy {43200, 43200};
    // A time at the top of the range must not overflow into acceptance.
    auto outcome = JwtRequestTokenVerifier::verifyImpl(tokens[0], bytesOf(kKey), policy,
                                                       std::chrono::system_clock::time_point::max());
    ASSERT_TRUE(std::holds_alternative<VerifyError>(outcome));
    EXPECT_EQ(std::get<VerifyError>(outcome), VerifyError::Stale);

    // The token is 10 s old and has 50 s left, so an iat of 0 counts as a real time and not as a
    // missing one.
    outcome = JwtRequestTokenVerifier::verifyImpl(tokens[1], bytesOf(kKey), policy, at(10));
    EXPECT_TRUE(std::holds_alternative<CanonicalAgentId>(outcome));
    // Only the explicit refusal of a negative now stops this one. With a skew of 43200 the other
    // comparisons would let it through: 0 - 43200 is not above -1, -1 - 43200 is not above 60, and
    // an iat later than now skips the age limit.
    outcome = JwtRequestTokenVerifier::verifyImpl(tokens[1], bytesOf(kKey), policy, at(-1));
    ASSERT_TRUE(std::holds_alternative<VerifyError>(outcome));
    EXPECT_EQ(std::get<VerifyError>(outcome), VerifyError::Stale);
}
