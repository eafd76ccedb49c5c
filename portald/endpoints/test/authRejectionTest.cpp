// Tests of the refusal answers and counters, and the throttled agent-share warning.
#include <gtest/gtest.h>

#include <metrics/manager.hpp>
#include <portald/endpoints/authRejection.hpp>

#include "recordingResponder.hpp"

using portald::auth::AuthError;
using namespace portald::endpoints;

namespace
{
// Returns the first header with exactly this name, case included, and nullopt when there is none,
// so a row can also state that a header must be absent.
std::optional<std::string> headerOf(const portald::http::HttpResponse& response, const std::string& name)
{
    for (const auto& [key, value] : response.headers)
    {
        if (key == name)
        {
            return value;
        }
    }
    return std::nullopt;
}

// The counter must be registered already, as the result of get is dereferenced without a check.
double valueOf(const kelto::metrics::IManager& registry, const std::string& name)
{
    return registry.get(name)->value();
}
} // namespace

// The warning throttles are process-wide; capturing the log starts them afresh, so an
// earlier refusal of the process (another test's) does not hold this test's first line back.
TEST(ErrorResponseFor, AgentShareWarningIsThrottled)
{
    // Sets off the throttle before the capture starts, to prove that the capture resets it.
    errorResponseFor(AuthError::AgentBusy, "000");
    endpointstest::LogCapture log;
    for (const char* agent : {"001", "002", "003"})
    {
        errorResponseFor(AuthError::AgentBusy, agent);
    }
    // Three refusals give one line. It is written for the first of them, so it reports a count of
    // 1 and agent 001; the other two are held back.
    const auto lines = endpointstest::linesWith(log, "already holding their share");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].tag, "kelto-manager-portald:endpoints");
    EXPECT_NE(lines[0].text.find("Rejected 1 request(s) with 503 so far"), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find("(agent '001')"), std::string::npos);

    // Refusals other than the agent share one also leave a line at verbose level, with the reason
    // and the status.
    errorResponseFor(AuthError::UnknownAgent, "");
    const auto verbose = endpointstest::linesWith(log, "Rejected request: unknown_agent (HTTP 401).");
    ASSERT_EQ(verbose.size(), 1U);
    EXPECT_EQ(verbose[0].level, 5);
}

// Checks the whole mapping from error to answer and counter, one row per case, against a registry
// local to this test.
TEST(ErrorResponseFor, AnswersAndCounters)
{
    kelto::metrics::Manager registry;
    installAuthRejectMetrics(makeAuthRejectMetrics(registry));
    ASSERT_EQ(registry.count(), 16U);

    // Shared by address, token, identity and key failures and by a value outside the enum. The
    // client gets the same invalid_signature for all of them, while the counters keep them apart.
    const std::string bad = R"({"error":"Invalid client authentication","code":"invalid_signature"})";
    const std::string badHeader = R"(Bearer error="invalid_token", error_description="invalid_signature")";
    // A row without wwwAuthenticate demands that the header is absent, as it is for every status
    // in the table but 401.
    const struct
    {
        AuthError error;
        int status;
        std::string body;
        std::optional<std::string> wwwAuthenticate;
        std::string counter;
    } rows[] = {
        {AuthError::MissingProtocolVersion, 400, R"({"error":"Missing required header: protocol-version","code":400})",
         std::nullopt, "malformed"},
        {AuthError::MissingAuthorization, 401, R"({"error":"Invalid client authentication","code":"invalid_request"})",
         R"(Bearer error="invalid_request")", "malformed"},
        {AuthError::UnknownAgent, 401, R"({"error":"Invalid client authentication","code":"unknown_agent"})",
         R"(Bearer error="invalid_token", error_description="unknown_agent")", "unknown_agent"},
        {AuthError::AddressNotAllowed, 401, bad, badHeader, "address_not_allowed"},
        {AuthError::InvalidToken, 401, bad, badHeader, "bad_token"},
        {AuthError::IdentityMismatch, 401, bad, badHeader, "identity_mismatch"},
        {AuthError::MissingKey, 401, bad, badHeader, "unusable_key"},
        {AuthError::StaleToken, 401, R"({"error":"Invalid client authentication","code":"stale_token"})",
         R"(Bearer error="invalid_token", error_description="stale_token")", "clock_skew"},
        {AuthError::PayloadAgentMismatch, 400, R"({"error":"Invalid event batch","code":400})", std::nullopt,
         "payload_mismatch"},
        {AuthError::BodyTooLarge, 413, R"({"error":"Request payload is too large","code":413})", std::nullopt,
         "body_too_large"},
        {AuthError::UnsupportedContentEncoding, 415, R"({"error":"Unsupported Content-Encoding","code":415})",
         std::nullopt, "bad_encoding"},
        {AuthError::MalformedContentEncoding, 400, R"({"error":"Malformed compressed body","code":400})", std::nullopt,
         "bad_encoding"},
        {AuthError::EnrollmentKeyUnavailable, 401,
         R"({"error":"Invalid client authentication","code":"enrollment_key_unavailable"})", "Bearer",
         "enrollment_key_unavailable"},
        {AuthError::TokenRevoked, 401, R"({"error":"Invalid client authentication","code":"token_revoked"})",
         R"(Bearer error="invalid_token", error_description="token_revoked")", "token_revoked"},
        {AuthError::AgentBusy, 503, R"({"error":"Service unavailable","code":503})", std::nullopt, "agent_busy"},
        {static_cast<AuthError>(77), 401, bad, badHeader, "malformed"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(portald::auth::toString(row.error));
        const std::string name = "portald.auth.reject." + row.counter;
        // Compared as a difference, because rows share counters: malformed and bad_encoding have
        // already been raised by earlier rows when they come up again.
        const double before = valueOf(registry, name);
        const auto response = errorResponseFor(row.error, "007");
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(response.body, row.body);
        ASSERT_FALSE(response.headers.empty());
        EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string>("Content-Type", "application/json")));
        EXPECT_EQ(headerOf(response, "WWW-Authenticate"), row.wwwAuthenticate);
        // Holds for every row, the 503 of a busy agent included: no refusal tells the client when
        // to try again.
        EXPECT_FALSE(headerOf(response, "Retry-After"));
        EXPECT_EQ(valueOf(registry, name), before + 1);
    }

    // Nothing installed: the same answers, nothing counted.
    installAuthRejectMetrics({});
    // The registry still exists and can be read, but errorResponseFor no longer has a counter to
    // raise, so the value must stay as it is here.
    const double before = valueOf(registry, "portald.auth.reject.unknown_agent");
    EXPECT_EQ(errorResponseFor(AuthError::UnknownAgent, "").status, 401);
    EXPECT_EQ(valueOf(registry, "portald.auth.reject.unknown_agent"), before);
}
