// Tests of AuthGateway with a one-agent keystore, a fake decoder and a route catcher:
// refusals before the handler, the request and shares, throwing handlers.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <externalTools.hpp>
#include <portald/endpoints/authGateway.hpp>
#include <portald/endpoints/authRejection.hpp>

#include "recordingResponder.hpp"

using namespace portald;
using auth::AuthError;

namespace
{
// Used both by the keystore and by tokenFor to sign, so the tokens made here verify.
const std::string kKey(32, '\x42');

// Knows agents 1 and 2, both with the same key, and ignores the second lookup argument. Any other
// id is unknown.
class OneAgentKeystore : public auth::IAgentKeystore
{
public:
    std::optional<auth::AgentKeyMatch> lookup(std::uint32_t agentId, std::string_view) const override
    {
        if (agentId != 1 && agentId != 2)
        {
            return std::nullopt;
        }
        return auth::AgentKeyMatch {
            jwt_profile::v1::SecureBytes(reinterpret_cast<const std::uint8_t*>(kKey.data()), kKey.size()), true};
    }
};

// Identity passes; "zstd" charges 4 bytes per body byte in two steps and
// replaces the body by its upper-case copy; anything else is unsupported.
class FakeDecoder : public decoding::IBodyDecoder
{
public:
    AuthError decode(decoding::ContentEncoding encoding, auth::Payload& payload, const decoding::DecodeCharge& charge)
        const override
    {
        if (encoding == decoding::ContentEncoding::identity)
        {
            return AuthError::None;
        }
        if (encoding != decoding::ContentEncoding::zstd)
        {
            return AuthError::UnsupportedContentEncoding;
        }
        const std::uint64_t total = payload.bytes.size() * 4;
        // Charging in two halves lets a test run out of share midway: the first half may be
        // accepted and the second refused. The function is tested first because a caller may pass
        // none.
        if (charge.charge && (!charge.charge(total / 2) || !charge.charge(total - total / 2)))
        {
            return AuthError::BodyTooLarge;
        }
        if (charge.refund)
        {
            charge.refund(total / 2); // a growth the budget gave back
        }
        // The decoded body is twice the raw length, half of what was charged: 4 bytes in charge
        // 16, refund 8 and leave 8 bytes of 'D'.
        auto decoded = std::make_shared<std::string>(std::string(payload.bytes.size() * 2, 'D'));
        payload.bytes = *decoded;
        // The payload's bytes only view the string, so the owner must be set to keep it alive
        // after this method returns.
        payload.owner = decoded;
        return AuthError::None;
    }
};

// Stands in for the server: it stores what the gateway registers, so a test can call the route
// handler directly, with no network involved.
class RouteCatcher : public http::IHttpServer
{
public:
    void addRoute(http::Method, const std::string& path, http::RouteHandler handler, bool admitted,
                  http::ResponseMode, http::RouteIntake intake) override
    {
        // These expectations run on every registration, so each test that adds a route also checks
        // that it is admitted, has a head check and answers 413 to an oversized body.
        EXPECT_TRUE(admitted);
        EXPECT_TRUE(intake.headCheck);
        EXPECT_FALSE(intake.unverified);
        bodyLimits.push_back(intake.maxBody);
        EXPECT_EQ(intake.tooLarge().status, 413);
        paths.push_back(path);
        handlers.push_back(std::move(handler));
    }
    std::optional<http::InFlightBudget::Reservation> tryReserveInFlightBytes(uint64_t) override { return {}; }
    void start(const http::HttpServerConfig&) override {}
    void stopAccepting() override {}
    void stop() override {}

    std::vector<std::string> paths;
    std::vector<uint64_t> bodyLimits;
    std::vector<http::RouteHandler> handlers;
};

// Builds a signed token whose kid, sub and iss all carry the same agent id. It is valid from now
// for 30 seconds, so it has to be made at run time and used soon after.
std::string tokenFor(const std::string& kid)
{
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return testtools::pythonTokens({{R"({"alg":"HS256","typ":"kelto-agent+jwt","kid":")" + kid + R"("})",
                                     R"({"sub":")" + kid + R"(","iss":"kelto-agent/)" + kid + R"(","iat":)"
                                         + std::to_string(now) + R"(,"nbf":)" + std::to_string(now) + R"(,"exp":)"
                                         + std::to_string(now + 30) + R"(,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
                                     kKey}})[0];
}

// Wires a gateway to the fakes with one route, /stateless, whose handler records each request and
// then throws, keeps the responder or answers 200, depending on the two flags.
class AuthGatewayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The 100 is the raw body cap that the tests probe with bodies of 100 and 101 bytes.
        auth::AuthConfig config {"1", {60, 30}, 100, 1000};
        // Two slots and 300 bytes per agent: small enough for a third request, or one decoded body
        // of 400 bytes, to exceed them.
        m_limiter = std::make_shared<endpoints::AgentRequestLimiter>(2, 300);
        m_gateway = std::make_unique<endpoints::AuthGateway>(config, std::make_shared<OneAgentKeystore>(),
                                                             std::make_shared<FakeDecoder>(), m_limiter);
        m_gateway->addAuthenticatedRoute(
            m_server, http::Method::POST, "/stateless",
            [this](std::shared_ptr<const auth::AuthenticatedRequest> request,
                   std::shared_ptr<http::IHttpResponder> responder)
            {
                // Recorded before the handler can throw, so m_seen counts every request that got
                // past the gateway.
                m_seen.push_back(request);
                if (m_throw)
                {
                    throw std::runtime_error("handler failed");
                }
                if (m_keep)
                {
                    // Keeping the responder keeps the agent's slot and bytes held, which simulates
                    // a request still in progress.
                    m_kept.push_back(std::move(responder));
                    return;
                }
                responder->send(http::HttpResponse::json(200, "{}"));
            },
            http::ResponseMode::Buffered);
    }

    // Runs the stored route handler in the calling thread and returns the responder. An empty sent
    // list means that the handler kept the request open.
    std::shared_ptr<endpointstest::RecordingResponder> call(std::unordered_map<std::string, std::string> headers,
                                                            std::string body = "{}")
    {
        auto request = std::make_shared<http::HttpRequest>();
        request->method = http::Method::POST;
        // The query string is there to show that the authenticated request's path comes without
        // it.
        request->target = "/stateless?x=1";
        request->headers = std::move(headers);
        request->body = std::move(body);
        auto responder = std::make_shared<endpointstest::RecordingResponder>();
        m_server.handlers.at(0)(request, responder);
        return responder;
    }

    // The header names are in mixed case on purpose: the gateway has to find them whatever their
    // case. Agent 001 reuses the token made with the fixture; others get a new one per call.
    std::unordered_map<std::string, std::string> good(const std::string& kid = "001") const
    {
        return {{"Protocol-Version", "1"}, {"AUTHORIZATION", "Bearer " + (kid == "001" ? m_token : tokenFor(kid))}};
    }

    RouteCatcher m_server;
    std::shared_ptr<endpoints::AgentRequestLimiter> m_limiter;
    std::unique_ptr<endpoints::AuthGateway> m_gateway;
    std::vector<std::shared_ptr<const auth::AuthenticatedRequest>> m_seen;
    std::vector<std::shared_ptr<http::IHttpResponder>> m_kept;
    bool m_throw {false};
    bool m_keep {false};
    // Made once per test, since the fixture is constructed anew for each.
    const std::string m_token {tokenFor("001")};
};

// Also fails the test unless exactly one answer was sent, and returns 0 instead of reading an
// empty list.
int statusOf(const std::shared_ptr<endpointstest::RecordingResponder>& responder)
{
    EXPECT_EQ(responder->sent.size(), 1U);
    return responder->sent.empty() ? 0 : responder->sent[0].status;
}
} // namespace

TEST_F(AuthGatewayTest, RefusalsBeforeTheHandler)
{
    endpointstest::LogCapture log;
    EXPECT_EQ(call({})->sent[0].body, R"({"error":"Missing required header: protocol-version","code":400})");
    EXPECT_EQ(call({{"protocol-version", "2"}})->sent[0].body, R"({"error":"Unsupported protocol-version","code":400})");
    // A protocol version refusal comes before the credential check, so it must not be counted as a
    // bad credential.
    EXPECT_TRUE(endpointstest::linesWith(log, "bearer credential").empty());

    // An empty authorization value is treated like a missing one and gives invalid_request.
    const auto missing = call({{"protocol-version", "1"}, {"authorization", ""}});
    EXPECT_EQ(statusOf(missing), 401);
    EXPECT_EQ(missing->header("WWW-Authenticate"), R"(Bearer error="invalid_request")");
    const auto lines = endpointstest::linesWith(log, "bearer credential");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].text.find("Rejected 1 agent request(s) with an invalid or missing bearer credential so far "
                                 "(latest from local: invalid_request)."),
              std::string::npos)
        << lines[0].text;

    // Over the raw cap: 413 when authenticated, 401 when not; the server refuses a longer announced body at its head.
    EXPECT_EQ(statusOf(call(good(), std::string(101, 'x'))), 413);
    EXPECT_EQ(m_server.bodyLimits, std::vector<uint64_t> {100});
    EXPECT_EQ(statusOf(call(good(), std::string(100, 'x'))), 200);
    // Same body size as the 413 case, but the credential is bad: authentication decides first, so
    // an unauthenticated client learns nothing about the cap.
    EXPECT_EQ(statusOf(call({{"protocol-version", "1"}, {"authorization", "Bearer x"}}, std::string(101, 'x'))), 401);

    auto gzip = good();
    gzip["Content-Encoding"] = "gzip";
    EXPECT_EQ(call(gzip)->sent[0].body, R"({"error":"Unsupported Content-Encoding","code":415})");
    EXPECT_EQ(m_limiter->TEST_agentsHolding(), 0U);
    // Only the 100-byte request got as far as the handler; every other call in this test was
    // refused earlier.
    EXPECT_EQ(m_seen.size(), 1U);
}

TEST_F(AuthGatewayTest, AuthenticatedRequestAndShares)
{
    // Responders are kept from here on, so each accepted request goes on occupying one of the
    // agent's two slots.
    m_keep = true;
    auto zstd = good();
    zstd["content-encoding"] = "zstd";
    EXPECT_TRUE(call(zstd, "abcd")->sent.empty());
    ASSERT_EQ(m_seen.size(), 1U);
    EXPECT_EQ(m_seen[0]->agentId, "001");
    EXPECT_EQ(m_seen[0]->protocolVersion, "1");
    EXPECT_EQ(m_seen[0]->method, "POST");
    EXPECT_EQ(m_seen[0]->path, "/stateless");
    EXPECT_EQ(m_seen[0]->payload.view(), std::string(8, 'D'));
    // 16 charged, 8 refunded, then topped up to the decoded 8 bytes.
    EXPECT_EQ(m_limiter->TEST_bytesHeldBy("001"), 8U);

    EXPECT_TRUE(call(good(), "12345")->sent.empty());
    // The 8 decoded bytes of the first request plus the 5 plain bytes of this one.
    EXPECT_EQ(m_limiter->TEST_bytesHeldBy("001"), 13U);
    // Third concurrent request for an agent with two slots, refused although plenty of its byte
    // share is left.
    const auto busy = call(good());
    EXPECT_EQ(busy->sent[0].body, R"({"error":"Service unavailable","code":503})");
    EXPECT_FALSE(busy->header("Retry-After"));
    EXPECT_TRUE(call(good("002"))->sent.empty()); // another agent is served
    // Two requests of agent 001 and one of agent 002; the busy one never reached the handler.
    EXPECT_EQ(m_seen.size(), 3U);
    m_kept.clear();
    EXPECT_EQ(m_limiter->TEST_agentsHolding(), 0U);

    // A body whose bytes exceed the agent's byte share.
    m_keep = false;
    // The raw 100 bytes are within the cap. Decoding charges 200, which fits into 300, then
    // another 200, which does not. The decoder reports BodyTooLarge, yet the answer is 503,
    // because the agent's share ran out and not the size limit.
    EXPECT_EQ(statusOf(call(zstd, std::string(100, 'z'))), 503); // 400 decoded bytes
    EXPECT_EQ(m_limiter->TEST_agentsHolding(), 0U);
}

// An exception from the handler must become a 500 and one log line, and the slot must come back
// although the handler never answered.
TEST_F(AuthGatewayTest, ThrowingHandlerGetsTheInternalError)
{
    endpointstest::LogCapture log;
    m_throw = true;
    const auto responder = call(good());
    EXPECT_EQ(responder->sent[0].body, R"({"error":"Internal server error","code":500})");
    EXPECT_EQ(endpointstest::linesWith(log, "Auth pipeline threw an exception: handler failed").size(), 1U);
    EXPECT_EQ(m_limiter->TEST_agentsHolding(), 0U);
}

// Without a limiter there is no share to return, so the handler must get the very responder the
// server passed in, not a wrapper around it.
TEST(AuthGatewayWithoutLimiter, HandlerGetsTheServerResponder)
{
    RouteCatcher server;
    endpoints::AuthGateway gateway({"1", {60, 30}, 100, 1000}, std::make_shared<OneAgentKeystore>(),
                                   std::make_shared<FakeDecoder>(), nullptr);
    std::shared_ptr<http::IHttpResponder> got;
    gateway.addAuthenticatedRoute(server, http::Method::POST, "/x", [&](auto, auto responder) { got = responder; },
                                  http::ResponseMode::Buffered);
    auto request = std::make_shared<http::HttpRequest>();
    request->headers = {{"protocol-version", "1"}, {"authorization", "Bearer " + tokenFor("001")}};
    auto responder = std::make_shared<endpointstest::RecordingResponder>();
    server.handlers[0](request, responder);
    EXPECT_EQ(got, responder);
}
