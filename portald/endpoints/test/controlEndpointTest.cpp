// Tests of the /control handler's rejections before the control handler is asked.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <metrics/manager.hpp>
#include <portald/control/hashCache.hpp>
#include <portald/control/keltoDBClient.hpp>
#include <portald/control/taskClient.hpp>
#include <portald/control/vdClient.hpp>
#include <portald/endpoints/controlEndpoint.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>

#include "recordingResponder.hpp"

using namespace portald;
using namespace std::chrono_literals;

namespace
{
// Turns the handler's callback into a value the test can wait for. It takes one answer: a second
// send would throw, because a promise can be set once.
class AwaitedResponder : public http::IHttpResponder
{
public:
    void send(http::HttpResponse response) override { m_promise.set_value(std::move(response)); }
    http::HttpResponse get()
    {
        // The time limit turns a lost answer into a test failure instead of a hang. The default
        // response returned then lets the caller go on to its own checks.
        if (m_future.wait_for(5s) != std::future_status::ready)
        {
            ADD_FAILURE() << "no answer within 5 s";
            return {};
        }
        return m_future.get();
    }

private:
    // Must precede m_future, whose initializer takes the future from it.
    std::promise<http::HttpResponse> m_promise;
    std::future<http::HttpResponse> m_future {m_promise.get_future()};
};

// A real handler whose daemons are absent: the endpoint's own refusals never reach it.
class ControlEndpointTest : public ::testing::Test
{
protected:
    // Fills the configuration before anything is built from it, then points every client at a
    // socket path inside the fresh temporary directory, where nothing listens.
    ControlEndpointTest()
    {
        m_config.managerVersion = "v5.0.0";
        m_config.sharedDir = m_home / "shared";
        m_config.multigroupsDir = m_home / "multigroups";
        m_handler = std::make_unique<control::ControlHandler>(
            std::make_shared<control::AgentRegistry>(),
            std::make_shared<control::KeltoDBClient>(m_home / "kdb.sock", 1, 200, 10, m_metrics),
            std::make_shared<control::TaskClient>(m_home / "task.sock", 1, 200, 10, m_metrics),
            std::make_shared<control::HashCache>(m_config),
            std::make_shared<common::VdClient>(m_home / "vd.sock", 30000ms, 5000ms), m_metrics, m_config);
        // Built once the handler exists: the route keeps a reference to it.
        m_route = endpoints::control::makeHandler(*m_handler, m_metrics);
    }

    // Sends one request through the route and blocks until it is answered. The agent ID is passed
    // as raw text, so the endpoint has to parse it.
    http::HttpResponse post(const std::string& agent, const std::string& body)
    {
        auto request = std::make_shared<auth::AuthenticatedRequest>();
        request->agentId = agent;
        auto owner = std::make_shared<std::string>(body);
        // The payload keeps the shared string it was taken from as its owner, so the body lives as
        // long as the request does.
        request->payload.bytes = *owner;
        request->payload.owner = owner;
        auto responder = std::make_shared<AwaitedResponder>();
        m_route(request, responder);
        return responder->get();
    }

    // First, so it goes last: the handler's client threads may still log while they stop.
    endpointstest::LogCapture m_log;
    testsupport::TemporaryDirectory m_home {"kelto-control-endpoint"};
    // From here on each member is used by a later one, so the order matters. Destruction runs
    // backwards: the route goes before the handler it refers to.
    kelto::metrics::Manager m_registry;
    control::ControlMetrics m_metrics {control::makeControlMetrics(m_registry)};
    control::Config m_config;
    std::unique_ptr<control::ControlHandler> m_handler;
    endpoints::AuthenticatedHandler m_route;
};
} // namespace

TEST_F(ControlEndpointTest, Rejections)
{
    // Drops whatever was logged while the fixture was being built, so the line counts below belong
    // to the requests.
    m_log.clear();
    // The 65,537 blanks are refused as invalid_body, not invalid_json, so size is checked before
    // parsing. "[1]" and "null" are valid JSON but not objects, and the \xFF byte is not valid
    // UTF-8. 4294967296 is 2^32, one more than 32 unsigned bits hold. Type names are
    // case-sensitive.
    const struct
    {
        std::string agent;
        std::string body;
        std::string answer;
    } rows[] = {
        {"007", "", R"({"error":"invalid_body"})"},
        {"007", std::string(65537, ' '), R"({"error":"invalid_body"})"},
        {"007", "[1]", R"({"error":"invalid_json"})"},
        {"007", "null", R"({"error":"invalid_json"})"},
        {"007", "{\"type\":\"startup\",\"version\":\"\xFF\"}", R"({"error":"invalid_json"})"},
        {"4294967296", R"({"type":"startup"})", R"({"error":"invalid_agent_id"})"},
        {"-1", R"({"type":"startup"})", R"({"error":"invalid_agent_id"})"},
        {"12a", R"({"type":"startup"})", R"({"error":"invalid_agent_id"})"},
        {"", R"({"type":"startup"})", R"({"error":"invalid_agent_id"})"},
        {"0004", R"({"type":"Startup"})", R"({"error":"unknown_message_type"})"},
        {"0004", R"({"type":5})", R"({"error":"unknown_message_type"})"},
    };
    for (const auto& row : rows)
    {
        const auto answer = post(row.agent, row.body);
        // The status is the same for all rows, so the body is what tells the causes apart. The cut
        // to 40 characters keeps the oversized row out of the failure output.
        EXPECT_EQ(answer.status, 400) << row.body.substr(0, 40);
        EXPECT_EQ(answer.body, row.answer) << row.body.substr(0, 40);
    }
    // One count for each of the eleven rows, whatever the reason.
    EXPECT_EQ(m_metrics.rejected->get(), 11U);
    const auto types = endpointstest::linesWith(m_log, "Unknown /control message type");
    // Two rows get the unknown-type answer, but the one whose type is a number adds no matching
    // line.
    ASSERT_EQ(types.size(), 1U);
    // Agent "0004" is logged as 4: leading zeros are accepted and the ID is handled as a number.
    EXPECT_NE(types[0].text.find("type 'Startup' (agent 4)"), std::string::npos) << types[0].text;
    // An ID that cannot be parsed is quoted as it was received.
    EXPECT_EQ(endpointstest::linesWith(m_log, "Invalid agent ID in /control request (4294967296)").size(), 1U);
}
