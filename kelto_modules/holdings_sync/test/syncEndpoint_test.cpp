// Tests of the "/stateful" route: refusals, the per-agent cap, lane and on-demand scans.
#include <holdings_sync/syncEndpoint.hpp>
#include <holdings_sync/vdScanEndpoint.hpp>

#include <gtest/gtest.h>

#include <metrics/manager.hpp>

#include "endpointSupport.hpp"
#include "fakeConnector.hpp"
#include "fakeScanner.hpp"

namespace
{

using synctest::call;
using synctest::RecordingResponder;

// Drives the handlers of the sync and on-demand scan routes with built requests and checks
// answers, counters and places in the per-agent limiter. A sync request passes the header, body
// and identity checks, then takes a place in the limiter, then goes to the pipeline or, for
// sessions that want a scan, to the lane. Pipeline and lane share one registry, so a test can hold
// or pause an agent there and keep its work from running. Workers answer through a responder,
// which the tests wait on.
struct SyncEndpointTest : ::testing::Test
{
    std::shared_ptr<kelto::metrics::Manager> manager = std::make_shared<kelto::metrics::Manager>();
    std::shared_ptr<synctest::FakeConnector> connector = std::make_shared<synctest::FakeConnector>();
    std::shared_ptr<synctest::FakeScanner> scanner = std::make_shared<synctest::FakeScanner>();
    std::shared_ptr<invsync::vd::AgentInFlightRegistry> registry = std::make_shared<invsync::vd::AgentInFlightRegistry>();
    // Two places per agent: PerAgentCapHoldsUntilAnAnswerFreesAPlace fills both and expects the
    // third session to be refused.
    std::shared_ptr<invsync::sync::AgentSessionLimiter> limiter = std::make_shared<invsync::sync::AgentSessionLimiter>(2);
    std::shared_ptr<invsync::sync::SyncPipeline> pipeline;
    std::shared_ptr<invsync::vd::VdScanLane> lane;

    void SetUp() override
    {
        // One connector means one worker. It is the same connector the handler gets, so making it
        // unavailable affects the handler's check as well.
        pipeline = std::make_shared<invsync::sync::SyncPipeline>(
            invsync::sync::SyncPipelineConfig {},
            std::vector<std::shared_ptr<invsync::indexer::IIndexerConnectorSync>> {connector},
            "cluster-a",
            registry,
            manager);
        // The lane gets a connector of its own, so calls recorded on the fixture's connector come
        // from the pipeline side only.
        lane = std::make_shared<invsync::vd::VdScanLane>(
            invsync::vd::VdScanLaneConfig {1, 4, 10},
            scanner,
            std::vector<std::shared_ptr<invsync::indexer::IIndexerConnectorSync>> {
                std::make_shared<synctest::FakeConnector>()},
            registry,
            "cluster-a",
            manager);
    }

    invsync::endpoints::Handler handler(int retryAfter = 0)
    {
        return invsync::endpoints::sync::makeHandler({pipeline,
                                                      connector,
                                                      {"cluster-a", false},
                                                      retryAfter,
                                                      lane,
                                                      scanner,
                                                      invsync::metrics::RequestCounters::make(*manager),
                                                      manager->getOrCreateCounter("vd.retry_after.total", "d", "count"),
                                                      limiter,
                                                      manager->getOrCreateCounter("sync.agent_busy.total", "d", "count")});
    }

    // The agent id in the header is given apart from the one in the plan, so a test can make them
    // disagree.
    static std::shared_ptr<const kelto::uds_http::HttpRequest> session(const synctest::BodyPlan& plan,
                                                                       const std::string& header)
    {
        return synctest::postRequest(synctest::buildBody(plan), {{"x-kelto-agent-id", header}});
    }

    // The result of get is dereferenced directly, so the name must be one that the pipeline, the
    // lane or a handler has registered.
    uint64_t metric(const std::string& name) { return static_cast<uint64_t>(manager->get(name)->value()); }
};

TEST_F(SyncEndpointTest, RefusalsBeforeAdmission)
{
    auto sync = handler();
    auto plan = synctest::bulkPlan("007", "pkg");
    // Both the header and the body are missing here, and the header is reported: it is checked
    // first.
    EXPECT_EQ(call(sync, synctest::postRequest("")).body, "{\"error\":\"Missing agent id header\",\"code\":400}");
    EXPECT_EQ(call(sync, synctest::postRequest("", {{"x-kelto-agent-id", "007"}})).body,
              "{\"error\":\"Empty body\",\"code\":400}");
    EXPECT_EQ(call(sync, session(plan, "008")).body, "{\"error\":\"identity mismatch\",\"code\":403}");
    plan.cluster = "cluster-b";
    EXPECT_EQ(call(sync, session(plan, "007")).status, 403);
    EXPECT_EQ(call(sync, synctest::postRequest("junk", {{"x-kelto-agent-id", "007"}})).status, 400);
    // None of these requests may hold a place, or an agent sending bad bodies would use up its own
    // cap.
    EXPECT_EQ(limiter->pending("007"), 0u);
    // The three are the missing header, the empty body and the junk body. The two 403s are the
    // wrong agent and the wrong cluster.
    EXPECT_EQ(metric("sync.requests.total.400"), 3u);
    EXPECT_EQ(metric("sync.requests.total.403"), 2u);
}

TEST_F(SyncEndpointTest, PerAgentCapHoldsUntilAnAnswerFreesAPlace)
{
    // The agent's sessions wait while another party holds it.
    {
        std::lock_guard lock(registry->mutex);
        // A hold by the exclusive lane keeps the pipeline from taking this agent's sessions, so
        // both places stay occupied for as long as the test needs.
        registry->holders["007"] = {invsync::vd::AgentInFlightRegistry::Holder::kExclusiveLane, 1, {}};
    }
    auto sync = handler();
    auto first = std::make_shared<RecordingResponder>();
    auto second = std::make_shared<RecordingResponder>();
    sync(session(synctest::bulkPlan("007", "a"), "007"), first);
    sync(session(synctest::bulkPlan("007", "b"), "007"), second);
    EXPECT_EQ(first->answers() + second->answers(), 0u);
    const auto third = call(sync, session(synctest::bulkPlan("007", "c"), "007"));
    EXPECT_EQ(third.status, 503);
    EXPECT_EQ(third.body, "{\"error\":\"Service unavailable\",\"code\":503}");
    // The answer body is the same as for an unavailable indexer; this counter is what tells the
    // two apart.
    EXPECT_EQ(metric("sync.agent_busy.total"), 1u);
    auto other = std::make_shared<RecordingResponder>();
    sync(session(synctest::bulkPlan("008", "d"), "008"), other);
    // The cap and the hold belong to agent 007 alone, so another agent is served meanwhile.
    EXPECT_EQ(other->wait().status, 200);

    {
        std::lock_guard lock(registry->mutex);
        registry->holders.erase("007");
    }
    // Removing the holder wakes nobody by itself. The notification makes the pipeline look at its
    // queue again, and it is sent after the block above has released the mutex.
    registry->notifyWaiters();
    EXPECT_EQ(first->wait().status, 200);
    EXPECT_EQ(second->wait().status, 200);
    auto fourth = std::make_shared<RecordingResponder>();
    sync(session(synctest::bulkPlan("007", "e"), "007"), fourth);
    // Accepted only if answering the earlier sessions has given their places back; otherwise this
    // one would meet the same 503 as the third.
    EXPECT_EQ(fourth->wait().status, 200);
}

TEST_F(SyncEndpointTest, RefusalsAfterAdmissionGiveThePlaceBack)
{
    auto sync = handler();
    connector->available = false;
    EXPECT_EQ(call(sync, session(synctest::bulkPlan("007", "a"), "007")).status, 503);
    // The session had passed validation and taken a place. Each refusal after that point must
    // return it, or two such refusals would shut the agent out.
    EXPECT_EQ(limiter->pending("007"), 0u);
    connector->available = true;

    auto vdPlan = synctest::bulkPlan("007", "v");
    vdPlan.vdscan = 1;
    // With the feed not ready, a session that wants a scan is refused at the route and does not
    // wait in the lane.
    scanner->ready = false;
    const auto refused = call(sync, session(vdPlan, "007"));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "{\"error\":\"vulnerability feed not ready\",\"code\":503}");
    ASSERT_EQ(refused.headers.size(), 2u);
    // The handler was made with a retry delay of 0, so this value is not that one; it equals the
    // last number of the lane's configuration.
    EXPECT_EQ(refused.headers[1].second, "10");
    EXPECT_EQ(metric("vd.retry_after.total"), 1u);
    EXPECT_EQ(limiter->pending("007"), 0u);

    pipeline->stop();
    // The handler outlives the fixture's pointer and must still answer, and still return the
    // place.
    pipeline.reset();
    EXPECT_EQ(call(sync, session(synctest::bulkPlan("007", "b"), "007")).status, 503);
    EXPECT_EQ(limiter->pending("007"), 0u);
}

TEST_F(SyncEndpointTest, VdDataSessionsGoToTheLaneWithoutAHealthyIndexer)
{
    auto sync = handler();
    // The same state gave a plain session 503 in the previous test. A scan session must not depend
    // on this connector.
    connector->available = false;
    auto plan = synctest::bulkPlan("007", "v");
    plan.vdscan = 1;
    auto responder = std::make_shared<RecordingResponder>();
    sync(session(plan, "007"), responder);
    EXPECT_EQ(responder->wait().status, 200);
    EXPECT_EQ(scanner->scans.load(), 1);
    EXPECT_EQ(connector->countOf("bulkIndex"), 0u) << "the lane indexes through its own connector";
}

TEST_F(SyncEndpointTest, OnDemandScanRoute)
{
    auto scan = invsync::endpoints::vd_scan::makeHandler({lane, invsync::metrics::RequestCounters::make(*manager)});
    auto responder = std::make_shared<RecordingResponder>();
    // The id may be a JSON number; 5 is accepted just like a string of digits.
    scan(synctest::postRequest(R"({"agent_id":5})"), responder);
    EXPECT_EQ(responder->wait().body, "{\"status\":\"ok\"}");

    {
        std::lock_guard lock(registry->mutex);
        // Paused under its canonical form while the request says "6". The 409 below shows that the
        // route pads the id before it looks the agent up.
        registry->paused.insert("006");
    }
    const auto busy = call(scan, synctest::postRequest(R"({"agent_id":"6"})"));
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.body, "{\"error\":\"scan_in_progress\",\"code\":409,\"retryable\":true}");
    EXPECT_EQ(call(scan, synctest::postRequest(R"({"agent_id":"abc"})")).status, 400);
    // Only "abc" counts as a 400; the 409 for the busy agent is not included.
    EXPECT_EQ(metric("sync.requests.total.400"), 1u);

    lane->stop();
    EXPECT_EQ(call(scan, synctest::postRequest(R"({"agent_id":"7"})")).status, 503);
    // A stopped lane and a lane that the fixture has let go of give the same answer.
    lane.reset();
    EXPECT_EQ(call(scan, synctest::postRequest(R"({"agent_id":"7"})")).status, 503);
}

} // namespace
