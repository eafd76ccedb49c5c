// Tests of AuthMiddleware against a fake keystore and signed tokens: outcomes, extreme
// times, the throttled line for refused addresses.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <externalTools.hpp>
#include <portald/auth/addressRule.hpp>
#include <portald/auth/authMiddleware.hpp>

#include "testSupport.hpp"

using namespace portald::auth;

namespace
{
// Used both as the issue time in the tokens and as the time passed to authenticate, so the
// outcomes do not depend on the real clock.
constexpr std::int64_t kNow = 1'700'000'000;
// Raw key bytes, 32 of them, not the hex text of a key file. The second key differs so that a
// token signed with it fails against the first.
const std::string kKey1(32, '\x11');
const std::string kKey2(32, '\x22');

// Answers from a map the tests fill directly, so the middleware is tested without a key file or a
// watcher thread.
class FakeKeystore : public IAgentKeystore
{
public:
    struct Agent
    {
        // Empty stands for an agent that is registered but has no usable key.
        std::string key;
        // Must be a text that AddressRule::parse accepts, because lookup dereferences the result
        // without testing it.
        std::string rule;
    };

    std::map<std::uint32_t, Agent> agents;

    // An unknown id gives no value, but a refused address still gives a match, with its flag
    // false. This lets the middleware tell "unknown_agent" from "address_not_allowed".
    std::optional<AgentKeyMatch> lookup(std::uint32_t agentId, std::string_view peerAddress) const override
    {
        const auto found = agents.find(agentId);
        if (found == agents.end())
        {
            return std::nullopt;
        }
        const auto& key = found->second.key;
        return AgentKeyMatch {jwt_profile::v1::SecureBytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
                              AddressRule::parse(found->second.rule)->matches(peerAddress)};
    }
};

// The id goes into the JSON unescaped, so it must not hold quotes or backslashes.
std::string header(const std::string& kid)
{
    return R"({"alg":"HS256","typ":"kelto-agent+jwt","kid":")" + kid + "\"}";
}

// Issuer and subject both name the kid unless another subject is given, which makes a token that
// contradicts itself. A token is valid from iat to iat + 60. The jti is the same in all of them,
// and the outcome table accepts tokens[0] three times, so a repeated jti is no reason for refusal
// here.
std::string claims(const std::string& kid, std::int64_t iat, const std::string& subject = "")
{
    const std::string sub = subject.empty() ? kid : subject;
    return R"({"sub":")" + sub + R"(","iss":"kelto-agent/)" + kid + R"(","iat":)" + std::to_string(iat)
           + R"(,"nbf":)" + std::to_string(iat) + R"(,"exp":)" + std::to_string(iat + 60)
           + R"(,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})";
}

class AuthMiddlewareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The captured log is one instance shared by the tests; without clearing it, lines from an
        // earlier test would be counted.
        authtest::LogCapture::instance().clear();
        m_keystore->agents[1] = {kKey1, "any"};
        m_keystore->agents[2] = {kKey2, "10.0.0.0/8"};
        m_keystore->agents[3] = {"", "any"};
        // Same key as agent 1, but with a negated rule, so any difference in outcome comes from
        // the address.
        m_keystore->agents[4] = {kKey1, "!192.168.0.0/16"};
        m_keystore->agents[1000] = {kKey2, "any"};
    }

    // Two clocks are at work: authenticate gets the token time as an argument, while m_clock
    // drives the throttling of the log. The body limits of 1 do not matter, since no body is
    // passed to authenticate.
    AuthMiddleware middleware()
    {
        AuthConfig config {.protocolVersion = "1", .timePolicy = {60, 30}, .maxBodySize = 1, .maxDecodedBodySize = 1};
        return AuthMiddleware(config, m_keystore, m_clock.function());
    }

    std::shared_ptr<FakeKeystore> m_keystore {std::make_shared<FakeKeystore>()};
    // The throttling test advances this after the middleware is built, so the function handed over
    // has to read the current value at each call.
    authtest::ManualClock m_clock;
};

// The "agent " prefix keeps an accepted id from being confused with the name of an error.
std::string outcomeText(const AuthMiddleware::Outcome& outcome)
{
    if (const auto* agent = std::get_if<std::string>(&outcome))
    {
        return "agent " + *agent;
    }
    return toString(std::get<AuthError>(outcome));
}
} // namespace

TEST_F(AuthMiddlewareTest, Outcomes)
{
    // The rows below refer to these tokens by position, so a new one belongs at the end.
    const auto tokens = testtools::pythonTokens({
        {header("001"), claims("001", kNow), kKey1},           // 0 valid agent 1
        {header("002"), claims("002", kNow), kKey2},           // 1 valid agent 2
        {header("003"), claims("003", kNow), kKey1},           // 2 agent without usable key
        {header("009"), claims("009", kNow), kKey1},           // 3 unknown agent
        {header("1"), claims("1", kNow), kKey1},               // 4 kid not canonical
        {header("001"), claims("001", kNow), kKey2},           // 5 signed with another key
        {header("001"), claims("001", kNow - 3600), kKey1},    // 6 stale
        {header("001"), claims("001", kNow, "002"), kKey1},    // 7 sub of another agent
        {header("004"), claims("004", kNow), kKey1},           // 8 excluded network
        {header("1000"), claims("1000", kNow), kKey2},         // 9 four-digit id
        {header("009"), claims("009", kNow), kKey2},           // 10 unknown agent, bad signature too
    });
    struct Row
    {
        std::string name;
        std::string version;
        std::string authorization;
        std::string peer;
        std::string expected;
    };
    const std::string bearer1 = "Bearer " + tokens[0];
    // The rows also fix the order of checks: token 10 has an unknown agent and a bad signature,
    // and the agent is reported. The scheme ends at one blank, so a second blank becomes part of
    // the token and gives "invalid_token", not "malformed_authorization". Kid "1" is refused
    // although agent 1 exists, because the id must be written with at least three digits, "001".
    const Row rows[] = {
        {"valid", "1", bearer1, "10.0.0.1", "agent 001"},
        {"scheme in capitals", "1", "BEARER " + tokens[0], "10.0.0.1", "agent 001"},
        {"scheme in lower case", "1", "bearer " + tokens[0], "10.0.0.1", "agent 001"},
        {"no protocol version", "", bearer1, "10.0.0.1", "missing_protocol_version"},
        {"protocol 1.0", "1.0", bearer1, "10.0.0.1", "unsupported_protocol_version"},
        {"protocol 01", "01", bearer1, "10.0.0.1", "unsupported_protocol_version"},
        {"protocol with a blank", "1 ", bearer1, "10.0.0.1", "unsupported_protocol_version"},
        {"protocol after a blank", " 1", bearer1, "10.0.0.1", "unsupported_protocol_version"},
        {"no authorization", "1", "", "10.0.0.1", "missing_authorization"},
        {"bearer and nothing", "1", "bearer ", "10.0.0.1", "malformed_authorization"},
        {"basic scheme", "1", "Basic " + tokens[0], "10.0.0.1", "malformed_authorization"},
        {"no space", "1", "Bearer" + tokens[0], "10.0.0.1", "malformed_authorization"},
        {"two spaces", "1", "Bearer  " + tokens[0], "10.0.0.1", "invalid_token"},
        {"garbage token", "1", "Bearer x.y.z", "10.0.0.1", "invalid_token"},
        {"kid 1", "1", "Bearer " + tokens[4], "10.0.0.1", "invalid_token"},
        {"unknown agent", "1", "Bearer " + tokens[3], "10.0.0.1", "unknown_agent"},
        {"unknown agent before signature", "1", "Bearer " + tokens[10], "10.0.0.1", "unknown_agent"},
        {"unusable key", "1", "Bearer " + tokens[2], "10.0.0.1", "missing_key"},
        {"address inside rule", "1", "Bearer " + tokens[1], "10.9.9.9", "agent 002"},
        {"address outside rule", "1", "Bearer " + tokens[1], "192.168.1.1", "address_not_allowed"},
        {"peer with brackets", "1", "Bearer " + tokens[1], "[10.9.9.9]", "address_not_allowed"},
        {"another key", "1", "Bearer " + tokens[5], "10.0.0.1", "invalid_signature"},
        {"stale", "1", "Bearer " + tokens[6], "10.0.0.1", "stale_token"},
        {"identity mismatch", "1", "Bearer " + tokens[7], "10.0.0.1", "identity_mismatch"},
        {"outside excluded network", "1", "Bearer " + tokens[8], "10.0.0.1", "agent 004"},
        {"inside excluded network", "1", "Bearer " + tokens[8], "192.168.4.4", "address_not_allowed"},
        {"four digits", "1", "Bearer " + tokens[9], "::1", "agent 1000"},
        {"huge header", "1", "Bearer " + std::string(100000, 'A'), "10.0.0.1", "invalid_token"},
        {"binary header", "1", std::string("Bearer \0\xff\x80.\x01.\x02", 13), "\xff", "invalid_token"},
    };
    const auto auth = middleware();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcomeText(auth.authenticate(row.version, row.authorization, row.peer, kNow)), row.expected);
    }
}

// The time is a caller's number, so even absurd values must end in a normal refusal.
TEST_F(AuthMiddlewareTest, ExtremeTimesAreRefusedNotThrown)
{
    const auto tokens = testtools::pythonTokens({{header("001"), claims("001", kNow), kKey1}});
    const auto auth = middleware();
    // INT64_MIN minus the token's issue time does not fit in 64 bits, so a plain signed
    // subtraction would overflow. Times far before and far after the token's validity both count
    // as stale.
    for (const std::int64_t now : {INT64_MIN, std::int64_t {-1}, INT64_MAX})
    {
        EXPECT_EQ(outcomeText(auth.authenticate("1", "Bearer " + tokens[0], "10.0.0.1", now)), "stale_token");
    }
}

// The first refusal is logged at once, later ones are counted until 90 seconds have passed since
// that line, and the next refusal then reports the count.
TEST_F(AuthMiddlewareTest, RefusedAddressesLogOneLinePerWindow)
{
    const auto tokens = testtools::pythonTokens({{header("002"), claims("002", kNow), kKey2}});
    const auto auth = middleware();
    const std::string authorization = "Bearer " + tokens[0];
    auto& log = authtest::LogCapture::instance();
    const std::string fragment = "coming from an address the agent is not registered with";

    for (int i = 0; i < 500; ++i)
    {
        ASSERT_EQ(outcomeText(auth.authenticate("1", authorization, "192.168.1.1", kNow)), "address_not_allowed");
        // Advancing by zero keeps the 500 refusals at one instant, inside a single window.
        m_clock.advanceSeconds(0);
    }
    ASSERT_EQ(log.count(fragment), 1U);
    const auto first = log.lines().back();
    EXPECT_EQ(first.level, 1);
    EXPECT_EQ(first.tag, "kelto-manager-portald:auth");
    // The first line says "so far" because no earlier line exists from which a period could be
    // measured.
    EXPECT_NE(first.text.find("Rejected 1 request(s) so far coming from"), std::string::npos) << first.text;
    EXPECT_NE(first.text.find("(most recently agent '002' from '192.168.1.1')"), std::string::npos) << first.text;

    // One second short of the window: the next refusal is counted but writes nothing.
    m_clock.advanceSeconds(89);
    auth.authenticate("1", authorization, "192.168.1.2", kNow);
    EXPECT_EQ(log.count(fragment), 1U);
    m_clock.advanceSeconds(1);
    // The peer text holds a line break, which has to appear escaped; written raw, it would split
    // the log entry in two.
    auth.authenticate("1", authorization, "192.168.1.\n3", kNow);
    ASSERT_EQ(log.count(fragment), 2U);
    const auto second = log.lines().back().text;
    // Of 502 refusals the first was reported already. The rest are 499 from the loop, one at 89
    // seconds and this one at 90, which makes 501.
    EXPECT_NE(second.find("Rejected 501 request(s) in the last 90 s coming from"), std::string::npos) << second;
    EXPECT_NE(second.find("from '192.168.1.\\x0a3'"), std::string::npos) << second;
}
