// Tests of the enrollment token verifier: key id classes, header peeking, signature,
// claims and window, and the strict JSON object of the header.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <externalTools.hpp>
#include <jwt_profile/enrollTokenVerifier.hpp>

using namespace jwt_profile::v1;
using namespace jwt_profile::v1::enroll;

namespace
{
// The raw JSON payloads below spell this value out as 1700000000, so a change here must be made
// there as well.
constexpr std::int64_t kNow = 1'700'000'000;
const std::string kKey(32, '\x21');
const std::string kPlainHeader = R"({"alg":"HS256","typ":"kelto-enroll+jwt"})";
// Twenty-two base64url characters carry 132 bits for 16 bytes, or 128 bits, so the last character
// must have its four low bits clear. Q is 16 and qualifies; B is 1 and does not.
const std::string kTokenId = "AAAAAAAAAAAAAAAAAAAAAQ";

// Sets nbf equal to iat, which the verifier demands, and puts jti in unchecked so that cases can
// pass a bad one.
std::string claims(std::int64_t iat, std::int64_t exp, const std::string& jti = "AAAAAAAAAAAAAAAAAAAAAA")
{
    return R"({"iat":)" + std::to_string(iat) + R"(,"nbf":)" + std::to_string(iat) + R"(,"exp":)" + std::to_string(exp)
           + R"(,"jti":")" + jti + "\"}";
}

SecureBytes bytesOf(const std::string& text)
{
    return SecureBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::chrono::system_clock::time_point at(std::int64_t seconds)
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}
} // namespace

TEST(JwtEnrollTokenVerifier, KidClasses)
{
    // The rows sit on both sides of each limit. Token ids have exactly 22 characters and no
    // padding sign. Agent ids have at least three digits, with zeros only to fill up to three, so
    // 007 passes while 7 and 0007 do not; 4294967295 is the largest 32-bit value and the next
    // number is refused.
    const struct
    {
        std::string kid;
        KidKind kind;
    } rows[] = {
        {kTokenId, KidKind::enrollmentToken},
        {std::string(21, 'A') + "Q", KidKind::enrollmentToken},
        {std::string(21, 'A') + "B", KidKind::none}, // stray low bits
        {std::string(21, 'A'), KidKind::none},
        {std::string(23, 'A'), KidKind::none},
        {std::string(21, 'A') + "=", KidKind::none},
        // Agent ids are the padded text the key file writes.
        {"000", KidKind::agentId},
        {"007", KidKind::agentId},
        {"1234", KidKind::agentId},
        {"4294967295", KidKind::agentId},
        {"0", KidKind::none},
        {"7", KidKind::none},
        {"0007", KidKind::none},
        {"4294967296", KidKind::none},
        {"12345678901", KidKind::none},
        {"", KidKind::none},
        {"12a", KidKind::none},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(JwtEnrollTokenVerifier::classifyKid(row.kid), row.kind) << row.kid;
    }
}

TEST(JwtEnrollTokenVerifier, PeekReadsOnlyRecognisedHeaders)
{
    // The third token is signed with a wrong key and still peeks well, because peeking reads the
    // header without checking the signature. Its members are also in another order, which is
    // allowed. From the fourth on, each header has one defect: an unknown member, a repeated kid,
    // a kid of no class, another typ or another alg.
    const std::string payload = claims(kNow, kNow + 10);
    const auto tokens = testtools::pythonTokens({
        {kPlainHeader, payload, kKey},
        {R"({"alg":"HS256","kid":"AAAAAAAAAAAAAAAAAAAAAQ","typ":"kelto-enroll+jwt"})", payload, kKey},
        {R"({"typ":"kelto-enroll+jwt","kid":"007","alg":"HS256"})", payload, "wrong"},
        {R"({"alg":"HS256","typ":"kelto-enroll+jwt","x":1})", payload, kKey},
        {R"({"alg":"HS256","kid":"007","kid":"007","typ":"kelto-enroll+jwt"})", payload, kKey},
        {R"({"alg":"HS256","kid":"7","typ":"kelto-enroll+jwt"})", payload, kKey},
        {R"({"alg":"HS256","typ":"kelto-agent+jwt"})", payload, kKey},
        {R"({"alg":"none","typ":"kelto-enroll+jwt"})", payload, kKey},
    });
    auto plain = JwtEnrollTokenVerifier::peekKid(tokens[0]);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->kind, KidKind::none);
    // A header without kid is recognised, with an empty kid and kind none; a kid of no class, by
    // contrast, makes the whole peek fail.
    EXPECT_EQ(plain->kid, "");
    auto token = JwtEnrollTokenVerifier::peekKid(tokens[1]);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->kind, KidKind::enrollmentToken);
    EXPECT_EQ(token->kid, kTokenId);
    auto agent = JwtEnrollTokenVerifier::peekKid(tokens[2]);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->kind, KidKind::agentId);
    EXPECT_EQ(agent->kid, "007");
    // Index 3 is the first defective header, so new good tokens must go before it and move this
    // start along.
    for (std::size_t i = 3; i < tokens.size(); ++i)
    {
        EXPECT_FALSE(JwtEnrollTokenVerifier::peekKid(tokens[i])) << i;
    }
    // Text before the token is not skipped, and two segments are too few.
    EXPECT_FALSE(JwtEnrollTokenVerifier::peekKid(" " + tokens[0]));
    EXPECT_FALSE(JwtEnrollTokenVerifier::peekKid("a.b"));
}

TEST(JwtEnrollTokenVerifier, SignatureClaimsAndWindow)
{
    struct Case
    {
        std::string name;
        std::string payload;
        TimePolicy policy {60, 30};
        std::string signKey {kKey};
        // Holds the VerifyError cast to int. In the rows 0 is an accepted token, 1 goes with wrong
        // claims, 2 with another key and 3 with a time outside the window.
        int expected {0};
    };
    // Rows come in pairs around a limit. With skew 30, an iat 30 seconds ahead passes and 31
    // fails; with age 10, an iat 40 seconds old passes, being 10 + 30, and 41 fails. Two rows fix
    // the order of checks: lifetime 61 also starts 1000 seconds ahead yet gives 1, so claims come
    // before the window, and an expired token under another key gives 2, so the signature does
    // too.
    const std::vector<Case> cases = {
        {"valid", claims(kNow - 5, kNow + 55)},
        {"lifetime 61", claims(1000 + kNow, 1061 + kNow), {60, 30}, kKey, 1},
        {"lifetime 60", claims(kNow, kNow + 60)},
        {"exp as text", R"({"iat":1700000000,"nbf":1700000000,"exp":"1700000060","jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
         {60, 30}, kKey, 1},
        {"exp as 1060.0", R"({"iat":1700000000,"nbf":1700000000,"exp":1700000060.0,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
         {60, 30}, kKey, 1},
        {"nbf differs", R"({"iat":1700000000,"nbf":1700000001,"exp":1700000060,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
         {60, 30}, kKey, 1},
        {"extra claim", R"({"iat":1700000000,"nbf":1700000000,"exp":1700000060,"jti":"AAAAAAAAAAAAAAAAAAAAAA","x":1})",
         {60, 30}, kKey, 1},
        {"iat 31 s ahead", claims(kNow + 31, kNow + 91), {60, 30}, kKey, 3},
        {"iat 30 s ahead", claims(kNow + 30, kNow + 90)},
        {"exp 31 s past", claims(kNow - 91, kNow - 31), {60, 30}, kKey, 3},
        {"exp 30 s past", claims(kNow - 90, kNow - 30)},
        {"age 10: iat 41 s past", claims(kNow - 41, kNow + 19), {10, 30}, kKey, 3},
        {"age 10: iat 40 s past", claims(kNow - 40, kNow + 20), {10, 30}},
        {"another key", claims(kNow, kNow + 10), {60, 30}, std::string(32, 'x'), 2},
        {"another key and expired", claims(kNow - 900, kNow - 850), {60, 30}, std::string(32, 'x'), 2},
        {"jti of 15 bytes", claims(kNow, kNow + 10, std::string(20, 'A')), {60, 30}, kKey, 1},
        {"jti with stray bits", claims(kNow, kNow + 10, std::string(21, 'A') + "B"), {60, 30}, kKey, 1},
    };
    // All tokens are made in one helper call, so tokens[i] belongs to cases[i] and the order must
    // be kept.
    std::vector<testtools::TokenInput> inputs;
    for (const auto& c : cases)
    {
        inputs.push_back({kPlainHeader, c.payload, c.signKey});
    }
    const auto tokens = testtools::pythonTokens(inputs);
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(static_cast<int>(JwtEnrollTokenVerifier::verifyImpl(tokens[i], bytesOf(kKey), cases[i].policy, at(kNow))),
                  cases[i].expected);
    }
    // The token is the valid one; only the key is a byte short of 32, and that is reported as a
    // bad signature.
    EXPECT_EQ(JwtEnrollTokenVerifier::verifyImpl(tokens[0], bytesOf(std::string(31, '\x21')), {60, 30}, at(kNow)),
              VerifyError::BadSignature);
}

TEST(JwtEnrollTokenVerifier, KidMustMatchTheExpectedOne)
{
    const auto tokens = testtools::pythonTokens({
        {R"({"alg":"HS256","kid":"AAAAAAAAAAAAAAAAAAAAAQ","typ":"kelto-enroll+jwt"})", claims(kNow, kNow + 10), kKey},
        {kPlainHeader, claims(kNow, kNow + 10), kKey},
    });
    // The same token is checked against two expected ids that differ only in the last character.
    // The signature fits both times, so the Malformed below comes from the kid alone.
    EXPECT_EQ(JwtEnrollTokenVerifier::verifyWithKidImpl(tokens[0], kTokenId, bytesOf(kKey), {60, 30}, at(kNow)),
              VerifyError::None);
    EXPECT_EQ(JwtEnrollTokenVerifier::verifyWithKidImpl(tokens[0], "AAAAAAAAAAAAAAAAAAAAAg", bytesOf(kKey), {60, 30},
                                                        at(kNow)),
              VerifyError::Malformed);
    // A header with no kid does not satisfy a check that expects one, though its signature is
    // good.
    EXPECT_EQ(JwtEnrollTokenVerifier::verifyWithKidImpl(tokens[1], kTokenId, bytesOf(kKey), {60, 30}, at(kNow)),
              VerifyError::Malformed);
    // A kid-bearing token is not a password token.
    EXPECT_EQ(JwtEnrollTokenVerifier::verifyImpl(tokens[0], bytesOf(kKey), {60, 30}, at(kNow)), VerifyError::Malformed);
}

TEST(StrictJsonObjectOfTheEnrollHeader, MembersExactlyOnce)
{
    // Values land in the order of kHeaderFields and not of the text: typ is written first here,
    // yet alg is texts[0].
    StrictJsonObject<2> out;
    const auto& fields = JwtEnrollTokenVerifier::kHeaderFields;
    EXPECT_TRUE(StrictJsonObject<2>::parse(fields, R"({"typ":"x","alg":"y"})", out));
    EXPECT_EQ(out.texts[0], "y");
    EXPECT_EQ(out.texts[1], "x");
    EXPECT_TRUE(StrictJsonObject<2>::parse(fields, " { \"alg\" : \"y\" , \"typ\":\"x\" }\n", out));
    // In turn: a member missing, one too many, a number for a string, an array, text after the
    // object, a second object, nothing, and only spaces. White space around the object is accepted
    // above, so it is the trailing content that fails.
    for (const char* text : {R"({"alg":"y"})", R"({"alg":"y","typ":"x","kid":"z"})", R"({"alg":"y","typ":1})", "[]",
                             R"({"alg":"y","typ":"x"} x)", R"({"alg":"y","typ":"x"}{})", "", "  "})
    {
        EXPECT_FALSE(StrictJsonObject<2>::parse(fields, text, out)) << text;
    }
}
