// Tests of the routes' conventions, reported metadata, the session limiter and the
// admitted-session responder.
#include <holdings_sync/agentSessionLimiter.hpp>
#include <holdings_sync/admittedSessionResponder.hpp>
#include <holdings_sync/endpointConventions.hpp>
#include <holdings_sync/reportedAgentMetadata.hpp>

#include <gtest/gtest.h>

#include <thread>

#include "pipelineSupport.hpp"

namespace
{

using invsync::endpoints::parseAgentIdBody;

// Pins down the small rules the routes share: the shape of error bodies, how an agent id is read,
// which reported metadata is accepted, and how many sessions an agent may hold. The first tests
// are tables of inputs and exact results, so a changed message or limit fails on the case that
// shows it. The limiter tests follow a slot from tryAcquire to its release, by call or by
// destruction. The last test hands such a slot to a responder, which gives the place back once it
// has answered or is destroyed.
TEST(EndpointConventions, ErrorBodiesAreCompactAndEscaped)
{
    const auto error = invsync::endpoints::jsonError(400, "say \"hi\" \\ \xC3\xA9");
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(error.body, "{\"error\":\"say \\\"hi\\\" \\\\ \xC3\xA9\",\"code\":400}");
    ASSERT_EQ(error.headers.size(), 1u);
    EXPECT_EQ(error.headers[0].second, "application/json");

    const auto unavailable = invsync::endpoints::serviceUnavailable();
    EXPECT_EQ(unavailable.status, 503);
    EXPECT_EQ(unavailable.body, "{\"error\":\"Service unavailable\",\"code\":503}");
    EXPECT_EQ(unavailable.body.size(), 42u);
    // The fixed 503 body must stay byte for byte what jsonError would build, so a change to the
    // error format has to reach both.
    EXPECT_EQ(unavailable.body, invsync::endpoints::jsonError(503, "Service unavailable").body);
    EXPECT_EQ(unavailable.headers.size(), 1u);

    // A negative number of seconds means there is no earlier window to measure from, so the
    // wording changes instead of printing -1.
    EXPECT_EQ(invsync::endpoints::throttleWindow(-1), "so far");
    EXPECT_EQ(invsync::endpoints::throttleWindow(93), "in the last 93 s");
}

// Ids are padded to at least three digits and longer ones are kept: "7" gives "007", "1234" stays
// "1234". The largest accepted number is 4294967295, the top of an unsigned 32-bit integer, and
// one more is refused. Strings follow the digit rule too, so a leading space or an empty string is
// refused. An empty or broken body gets the same refusal as a body that is not an object.
TEST(EndpointConventions, AgentIdBodyRule)
{
    constexpr const char* kNotObject = "Body must be a JSON object with an \"agent_id\" member";
    constexpr const char* kMissing = "Body must carry an \"agent_id\" member";
    constexpr const char* kNotNumeric = "\"agent_id\" must be a numeric agent id";
    const struct
    {
        std::string body;
        std::string agentId;
        std::string refusal;
    } cases[] = {
        {R"({"agent_id":"7"})", "007", ""},
        {R"({"agent_id":"007"})", "007", ""},
        {R"({"agent_id":7,"other":1})", "007", ""},
        {R"({"agent_id":"0"})", "000", ""},
        {R"({"agent_id":"1234"})", "1234", ""},
        {R"({"agent_id":4294967295})", "4294967295", ""},
        {R"({"agent_id":"12345678901"})", "", kNotNumeric},
        {R"({"agent_id":4294967296})", "", kNotNumeric},
        {R"({"agent_id":-1})", "", kNotNumeric},
        {R"({"agent_id":1.5})", "", kNotNumeric},
        {R"({"agent_id":" 7"})", "", kNotNumeric},
        {R"({"agent_id":""})", "", kNotNumeric},
        {R"({"agent_id":true})", "", kNotNumeric},
        {R"({"agent_id":null})", "", kNotNumeric},
        {R"({"agent":"7"})", "", kMissing},
        {R"([1])", "", kNotObject},
        {"", "", kNotObject},
        {"{", "", kNotObject},
    };
    for (const auto& c : cases)
    {
        // Both members are compared in each case, so a refusal must leave agentId empty and a
        // success must leave refusal empty.
        const auto parsed = parseAgentIdBody(c.body);
        EXPECT_EQ(parsed.agentId, c.agentId) << c.body;
        EXPECT_EQ(parsed.refusal, c.refusal) << c.body;
    }
}

TEST(ReportedAgentMetadata, FieldsFailingTheirChecksAreWrittenEmptyAndCounted)
{
    // 255 characters are accepted and 256 are refused, which fixes the hostname limit from both
    // sides.
    const std::string longText(256, 'h');
    const std::string fits(255, 'h');
    nlohmann::json many = nlohmann::json::array();
    for (int i = 0; i < 129; ++i)
    {
        many.push_back("g");
    }
    const struct
    {
        nlohmann::json report;
        // Counts refused fields, not bad values: a list of 129 groups or one with a single
        // non-string entry counts once and is written empty as a whole. A host that is not an
        // object counts once, and with groups set to 3 as well the count is 2.
        uint64_t refused;
        // False where the report has no usable agent object. A missing agent is not counted as a
        // refusal, while an agent of 5 is, and in both cases the document stays null.
        bool stamped;
        std::string hostname;
        size_t groups;
    } cases[] = {
        {{{"modules", {}}}, 0, false, "", 0},
        {{{"agent", 5}}, 1, false, "", 0},
        {{{"agent", nlohmann::json::object()}}, 0, true, "", 0},
        {{{"agent", {{"host", {{"hostname", fits}}}}}}, 0, true, fits, 0},
        {{{"agent", {{"host", {{"hostname", longText}}}}}}, 1, true, "", 0},
        {{{"agent", {{"groups", nlohmann::json::array({"a", "b"})}}}}, 0, true, "", 2},
        {{{"agent", {{"groups", many}}}}, 1, true, "", 0},
        {{{"agent", {{"groups", nlohmann::json::array({"a", 5})}}}}, 1, true, "", 0},
        {{{"agent", {{"host", "x"}, {"os", {{"name", 5}}}}}}, 1, true, "", 0},
        {{{"agent", {{"host", {{"os", 5}}}}}}, 1, true, "", 0},
        {{{"agent", {{"host", "x"}, {"groups", 3}}}}, 2, true, "", 0},
    };
    for (const auto& c : cases)
    {
        nlohmann::json document;
        EXPECT_EQ(invsync::endpoints::stampReportedAgentMetadata(c.report, document), c.refused) << c.report;
        if (!c.stamped)
        {
            EXPECT_TRUE(document.is_null()) << c.report;
            continue;
        }
        const auto& agent = document["kelto"]["agent"];
        EXPECT_EQ(agent["groups"].size(), c.groups) << c.report;
        EXPECT_EQ(agent["host"]["hostname"], c.hostname) << c.report;
        // The host keeps its three members and its os four, even when the report left them out or
        // they were refused, so readers find the same shape every time.
        EXPECT_EQ(agent["host"].size(), 3u);
        EXPECT_EQ(agent["host"]["os"].size(), 4u);
        EXPECT_TRUE(agent["host"]["os"]["version"].is_string());
    }
}

TEST(AgentSessionLimiter, CapIsPerAgentAndPlacesComeBackOnce)
{
    // A configured cap of 0 falls back to 2 and does not mean unlimited or closed.
    auto limiter = std::make_shared<invsync::sync::AgentSessionLimiter>(0);
    EXPECT_EQ(limiter->maxPerAgent(), 2u);
    auto first = limiter->tryAcquire("001");
    auto second = limiter->tryAcquire("001");
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(limiter->tryAcquire("001"));
    // The slot for agent 002 is a temporary and is given back at the end of this statement; only
    // the admission matters here.
    EXPECT_TRUE(limiter->tryAcquire("002"));

    first->release();
    // A second release of the same slot must do nothing. If it counted, pending would drop to 0
    // while second still holds its place, and the agent could go over its cap.
    first->release();
    EXPECT_EQ(limiter->pending("001"), 1u);
    auto third = limiter->tryAcquire("001");
    ASSERT_TRUE(third);
    EXPECT_FALSE(limiter->tryAcquire("001"));
    // Resetting the optional destroys the slot, which frees the place without a call to release().
    second.reset();
    third.reset();
    EXPECT_EQ(limiter->pending("001"), 0u);
}

TEST(AgentSessionLimiter, ConcurrentSessionsNeverPassTheCap)
{
    auto limiter = std::make_shared<invsync::sync::AgentSessionLimiter>(3);
    std::atomic<int> admitted {0};
    std::vector<std::thread> threads;
    std::mutex keep;
    std::vector<invsync::sync::AgentSessionLimiter::Slot> slots;
    for (int i = 0; i < 16; ++i)
    {
        threads.emplace_back(
            [&]
            {
                if (auto slot = limiter->tryAcquire("009"))
                {
                    ++admitted;
                    std::lock_guard lock(keep);
                    // The slot has to outlive the thread. Were it destroyed here, its place would
                    // free up, a later thread could take it, and more than 3 of the 16 would be
                    // admitted.
                    slots.push_back(std::move(*slot));
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(admitted.load(), 3);
    EXPECT_EQ(limiter->pending("009"), 3u);
}

TEST(AdmittedSessionResponder, PlaceFreesAfterTheAnswerOrWhenDroppedUnanswered)
{
    auto limiter = std::make_shared<invsync::sync::AgentSessionLimiter>(1);
    auto inner = std::make_shared<synctest::RecordingResponder>();
    // The slot moves into the responder, which now decides when the place is freed; with a cap of
    // 1, the agent is refused until then.
    auto responder =
        std::make_shared<invsync::sync::AdmittedSessionResponder>(inner, std::move(*limiter->tryAcquire("001")));
    EXPECT_FALSE(limiter->tryAcquire("001"));
    responder->send(kelto::uds_http::HttpResponse::json(200, "{}"));
    // The repeated send must not give the place back a second time.
    responder->send(kelto::uds_http::HttpResponse::json(200, "{}"));
    EXPECT_EQ(limiter->pending("001"), 0u);
    auto next = limiter->tryAcquire("001");
    ASSERT_TRUE(next);

    auto dropped = std::make_shared<invsync::sync::AdmittedSessionResponder>(inner, std::move(*next));
    EXPECT_EQ(limiter->pending("001"), 1u);
    // Destroying the responder without an answer frees the place, so a session dropped on an error
    // path does not block its agent for good.
    dropped.reset();
    EXPECT_EQ(limiter->pending("001"), 0u);
}

} // namespace
