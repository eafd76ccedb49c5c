// Tests of the /scan/vd handler over a scripted scanner: request checks and outcomes.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <portald/endpoints/scanVdEndpoint.hpp>

#include "recordingResponder.hpp"

using namespace portald;
using endpoints::scanvd::ScanVdHandler;
using endpoints::scanvd::ScanVdResponse;

namespace
{
// Drives the /scan/vd handler with built requests and a scanner that answers at once with a preset
// outcome. The handler checks the request, passes the agent number and feed offset to the scanner,
// and turns the scanner's outcome into an HTTP answer. Because the completion runs inside the
// call, the recorded answer can be read as soon as the handler returns. The handler refers to the
// scanner, so a test can change the outcome between requests, and the scanner must outlive the
// handler.
class ScriptedScanner : public ScanVdHandler
{
public:
    void handleVdScan(std::uint32_t agentId, std::uint64_t feedOffset,
                      std::function<void(const ScanVdResponse&)> completion) override
    {
        agent = agentId;
        offset = feedOffset;
        completion(answer);
    }

    ScanVdResponse answer {ScanVdResponse::Outcome::Accepted, 0, ""};
    // Stays empty until a request gets past the handler's checks, so a value here also shows that
    // the scanner was reached.
    std::optional<std::uint32_t> agent;
    std::uint64_t offset {0};
};

std::shared_ptr<const auth::AuthenticatedRequest> request(const std::string& agent, const std::string& body)
{
    auto built = std::make_shared<auth::AuthenticatedRequest>();
    built->agentId = agent;
    // The request shares ownership of the body text, so the bytes stay valid after this function
    // returns.
    auto owner = std::make_shared<std::string>(body);
    built->payload.bytes = *owner;
    built->payload.owner = owner;
    return built;
}
} // namespace

TEST(ScanVdEndpoint, RequestChecks)
{
    ScriptedScanner scanner;
    auto handler = endpoints::scanvd::makeHandler(scanner);
    const auto ask = [&](const std::string& agent, const std::string& body)
    {
        auto responder = std::make_shared<endpointstest::RecordingResponder>();
        handler(request(agent, body), responder);
        EXPECT_EQ(responder->sent.size(), 1U);
        // EXPECT_EQ does not stop the test, so a missing answer yields a default response instead
        // of an out-of-range read.
        return responder->sent.empty() ? http::HttpResponse {} : responder->sent[0];
    };
    const std::string padded = R"({"type":"feed_update","feed_offset":1,"p":")";
    // The rows also fix the order of checks: a body that is empty or over 4096 bytes is refused
    // before parsing, and broken JSON before agent "000". The offset must be written as an
    // unsigned integer, so 1e3 is refused although its value is whole. The last row is padded to
    // exactly 4096 bytes, its closing quote and brace being the 2 subtracted.
    const struct
    {
        std::string agent;
        std::string body;
        int status;
        std::string answer;
    } rows[] = {
        {"007", "", 400, R"({"error":"invalid_body"})"},
        {"007", std::string(4097, ' '), 400, R"({"error":"invalid_body"})"},
        {"000", "{", 400, R"({"error":"invalid_json"})"},
        {"000", R"({"type":"feed_update","feed_offset":1})", 400, R"({"error":"invalid_agent_id"})"},
        {"4294967296", R"({"type":"feed_update","feed_offset":1})", 400, R"({"error":"invalid_agent_id"})"},
        {"007", "[1]", 400, R"({"error":"missing_type"})"},
        {"007", R"({"type":5,"feed_offset":1})", 400, R"({"error":"missing_type"})"},
        {"007", R"({"type":"feed_updatf","feed_offset":1})", 400, R"({"error":"invalid_type"})"},
        {"007", R"({"type":"feed_update","feed_offset":-1})", 400, R"({"error":"missing_feed_offset"})"},
        {"007", R"({"type":"feed_update","feed_offset":1.5})", 400, R"({"error":"missing_feed_offset"})"},
        {"007", R"({"type":"feed_update","feed_offset":1e3})", 400, R"({"error":"missing_feed_offset"})"},
        {"007", R"({"type":"feed_update","feed_offset":"12"})", 400, R"({"error":"missing_feed_offset"})"},
        {"007", R"({"type":"feed_update"})", 400, R"({"error":"missing_feed_offset"})"},
        {"007", padded + std::string(4096 - padded.size() - 2, 'x') + "\"}", 200, "{}"},
    };
    for (const auto& row : rows)
    {
        const auto answer = ask(row.agent, row.body);
        EXPECT_EQ(answer.status, row.status) << row.body.substr(0, 50);
        EXPECT_EQ(answer.body, row.answer) << row.body.substr(0, 50);
    }
    // The largest 64-bit unsigned value must reach the scanner exactly; a detour through a double
    // would round it.
    EXPECT_EQ(ask("007", R"({"type":"feed_update","feed_offset":18446744073709551615})").status, 200);
    EXPECT_EQ(scanner.agent, 7U);
    EXPECT_EQ(scanner.offset, 18446744073709551615ULL);
}

TEST(ScanVdEndpoint, Outcomes)
{
    ScriptedScanner scanner;
    auto handler = endpoints::scanvd::makeHandler(scanner);
    const auto answer = [&](ScanVdResponse response)
    {
        scanner.answer = std::move(response);
        auto responder = std::make_shared<endpointstest::RecordingResponder>();
        handler(request("007", R"({"type":"feed_update","feed_offset":0})"), responder);
        return responder->sent.at(0);
    };
    // Bodies are compared as text, so the order of the members counts too.
    EXPECT_EQ(answer({ScanVdResponse::Outcome::VersionMismatch, 42, ""}).body,
              R"({"current_version":42,"error":"version_mismatch"})");
    EXPECT_EQ(answer({ScanVdResponse::Outcome::Unavailable, 0, ""}).body, R"({"error":"vd_error"})");
    // The scanner's message holds a quote, which must be escaped for the body to stay valid JSON.
    const auto quoted = answer({ScanVdResponse::Outcome::Unavailable, 0, "a\"b"});
    EXPECT_EQ(quoted.status, 503);
    EXPECT_EQ(quoted.body, R"({"error":"a\"b"})");
    EXPECT_EQ(answer({ScanVdResponse::Outcome::InvalidAgent, 0, ""}).body, R"({"error":"invalid_agent_id"})");
    const auto accepted = answer({ScanVdResponse::Outcome::Accepted, 0, ""});
    ASSERT_EQ(accepted.headers.size(), 1U);
    EXPECT_EQ(accepted.headers[0].second, "application/json");
}
