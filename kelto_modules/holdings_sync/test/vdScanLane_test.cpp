// Tests of VdScanLane against fake scanner and connector: scans, refusals, the feed gate.
#include <holdings_sync/vdScanLane.hpp>

#include <gtest/gtest.h>

#include <thread>

#include <metrics/manager.hpp>

#include "fakeConnector.hpp"
#include "fakeScanner.hpp"
#include "pipelineSupport.hpp"

namespace
{

using invsync::vd::EnqueueResult;
using Item = invsync::sync::SyncPipeline::Item;
using synctest::RecordingResponder;

synctest::BodyPlan vdPlan(const std::string& agentId, uint64_t offset = 0)
{
    auto plan = synctest::bulkPlan(agentId, "pkg-" + agentId);
    plan.vdscan = 1;
    plan.feedOffset = offset;
    return plan;
}

Item scanRequest(const std::string& agentId, std::shared_ptr<kelto::uds_http::IHttpResponder> responder)
{
    Item item;
    item.request = std::make_shared<kelto::uds_http::HttpRequest>();
    item.responder = std::move(responder);
    item.session.agentId = agentId;
    item.kind = Item::OnDemandScan;
    return item;
}

struct VdScanLaneTest : ::testing::Test
{
    std::shared_ptr<kelto::metrics::Manager> manager = std::make_shared<kelto::metrics::Manager>();
    std::shared_ptr<synctest::FakeScanner> scanner = std::make_shared<synctest::FakeScanner>();
    std::shared_ptr<synctest::FakeConnector> connector = std::make_shared<synctest::FakeConnector>();
    std::shared_ptr<invsync::vd::AgentInFlightRegistry> registry = std::make_shared<invsync::vd::AgentInFlightRegistry>();
    std::unique_ptr<invsync::vd::VdScanLane> lane;

    void makeLane(invsync::vd::VdScanLaneConfig config = {})
    {
        lane = std::make_unique<invsync::vd::VdScanLane>(
            config, scanner, std::vector<std::shared_ptr<invsync::indexer::IIndexerConnectorSync>> {connector},
            registry, "cluster-a", manager);
    }

    kelto::uds_http::HttpResponse run(Item item)
    {
        auto responder = std::dynamic_pointer_cast<RecordingResponder>(item.responder);
        EXPECT_EQ(lane->tryEnqueue(std::move(item)), EnqueueResult::Queued);
        return responder->wait();
    }

    uint64_t metric(const std::string& name) { return static_cast<uint64_t>(manager->get(name)->value()); }

    /// The claim is released just after the answer is sent.
    bool freed(const std::string& agentId)
    {
        for (int i = 0; i < 2000 && !registry->isFree(agentId); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return registry->isFree(agentId);
    }

    void hold(const std::string& agentId)
    {
        std::lock_guard lock(registry->mutex);
        registry->holders[agentId] = {invsync::vd::AgentInFlightRegistry::Holder::kSharedPipeline, 1, {}};
    }
    void unhold(const std::string& agentId)
    {
        {
            std::lock_guard lock(registry->mutex);
            registry->holders.erase(agentId);
        }
        registry->notifyWaiters();
    }
};

TEST_F(VdScanLaneTest, SessionAtTheNodesOffsetIsScannedIndexedAndAnswered)
{
    scanner->offset = 42;
    makeLane();
    const auto answer = run(synctest::sessionItem(vdPlan("001", 42), std::make_shared<RecordingResponder>()));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"status\":\"ok\"}");
    EXPECT_EQ(scanner->scans.load(), 1);
    EXPECT_EQ(connector->countOf("bulkIndex"), 1u);
    EXPECT_EQ(connector->countOf("flush"), 1u);
    EXPECT_EQ(metric("vd.scans.ok"), 1u);
    EXPECT_EQ(metric("sync.requests.total.200"), 1u);
    EXPECT_TRUE(freed("001"));
}

TEST_F(VdScanLaneTest, RefusedSessionsReachNeitherScannerNorIndexer)
{
    makeLane();
    scanner->offset = 42;
    auto answer = run(synctest::sessionItem(vdPlan("001", 41), std::make_shared<RecordingResponder>()));
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, "{\"current_version\":42,\"error\":\"version_mismatch\"}");
    EXPECT_EQ(metric("vd.offset_mismatch.total"), 1u);

    // An operation above delete is refused before the offset check and the scan.
    auto plan = vdPlan("002", 7);
    plan.values[0].operation = 2;
    answer = run(synctest::sessionItem(plan, std::make_shared<RecordingResponder>()));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "{\"error\":\"Invalid operation\",\"code\":400}");

    scanner->throws = true;
    answer = run(synctest::sessionItem(vdPlan("003", 42), std::make_shared<RecordingResponder>()));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "{\"error\":\"vulnerability scan failed\",\"code\":500}");
    EXPECT_EQ(metric("vd.scans.failed"), 1u);

    EXPECT_EQ(scanner->scans.load(), 1);
    EXPECT_EQ(connector->countOf("bulkIndex"), 0u);
    for (const auto* agent : {"001", "002", "003"})
    {
        EXPECT_TRUE(freed(agent)) << agent;
    }
}

TEST_F(VdScanLaneTest, ClosedFeedGateAnswersRetryAfter)
{
    scanner->ready = false;
    makeLane({1, 0, 10});
    auto answer = run(synctest::sessionItem(vdPlan("001"), std::make_shared<RecordingResponder>()));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "{\"error\":\"vulnerability feed not ready\",\"code\":503}");
    ASSERT_EQ(answer.headers.size(), 2u);
    EXPECT_EQ(answer.headers[1], (std::pair<std::string, std::string> {"Retry-After", "10"}));
    answer = run(scanRequest("002", std::make_shared<RecordingResponder>()));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(metric("vd.retry_after.total"), 2u);
    EXPECT_EQ(metric("sync.requests.total.503"), 2u);
    EXPECT_EQ(scanner->scans.load(), 0);
}

TEST_F(VdScanLaneTest, IndexingFailureAnswersByTheConnectorsHealth)
{
    makeLane();
    connector->failOn("flush", [] { throw invsync::indexer::ConnectorError("bulk refused", {}); });
    auto answer = run(synctest::sessionItem(vdPlan("001"), std::make_shared<RecordingResponder>()));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "{\"error\":\"Internal error\",\"code\":500}");
    EXPECT_EQ(connector->countOf("flush"), 2u) << "flushed once more so nothing rides along";

    connector->failOn("flush", [&] {
        connector->available = false;
        throw invsync::indexer::ConnectorError("down", {});
    });
    answer = run(synctest::sessionItem(vdPlan("002"), std::make_shared<RecordingResponder>()));
    EXPECT_EQ(answer.status, 503);
    EXPECT_TRUE(freed("002"));
}

TEST_F(VdScanLaneTest, OnDemandScanResults)
{
    makeLane();
    const struct
    {
        invsync::vd::AgentScanResult result;
        int status;
        std::string body;
    } cases[] = {
        {invsync::vd::AgentScanResult::Done, 200, "{\"status\":\"ok\"}"},
        {invsync::vd::AgentScanResult::NoScanner, 503, "{\"error\":\"no vulnerability scanner on this node\",\"code\":503}"},
        {invsync::vd::AgentScanResult::NotReady, 503, "{\"error\":\"vulnerability scanner not ready\",\"code\":503}"},
        {invsync::vd::AgentScanResult::UnknownAgent, 404, "{\"error\":\"agent_not_found\",\"code\":404}"},
        {invsync::vd::AgentScanResult::Failed, 500, "{\"error\":\"vulnerability scan failed\",\"code\":500}"},
        {static_cast<invsync::vd::AgentScanResult>(9), 500, "{\"error\":\"vulnerability scan failed\",\"code\":500}"},
    };
    for (const auto& c : cases)
    {
        scanner->agentResult = c.result;
        ASSERT_TRUE(freed("005")); // a scan request of a held agent is refused
        const auto answer = run(scanRequest("005", std::make_shared<RecordingResponder>()));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
    }
    EXPECT_EQ(metric("vd.scans.ok"), 1u);
    EXPECT_EQ(metric("vd.scans.skipped"), 1u);
    EXPECT_EQ(metric("vd.scans.failed"), 2u);
    EXPECT_EQ(metric("sync.requests.total.other"), 1u);
}

TEST_F(VdScanLaneTest, HeldAgentsWaitBusyScansAreRefusedAndTheQueueIsBounded)
{
    makeLane({1, 2, 10});
    hold("001");
    EXPECT_EQ(lane->tryEnqueue(scanRequest("001", std::make_shared<RecordingResponder>())), EnqueueResult::AgentBusy);
    std::atomic<int> sequence {0};
    auto first = std::make_shared<RecordingResponder>(&sequence);
    auto second = std::make_shared<RecordingResponder>(&sequence);
    EXPECT_EQ(lane->tryEnqueue(synctest::sessionItem(vdPlan("001"), first)), EnqueueResult::Queued);
    EXPECT_EQ(lane->tryEnqueue(synctest::sessionItem(vdPlan("001"), second)), EnqueueResult::Queued);
    EXPECT_EQ(lane->tryEnqueue(scanRequest("002", std::make_shared<RecordingResponder>())), EnqueueResult::QueueFull);
    EXPECT_EQ(metric("vd.capacity.503.total"), 1u);
    EXPECT_EQ(metric("vd.lane.depth"), 2u);
    EXPECT_EQ(first->answers(), 0u);

    unhold("001");
    EXPECT_EQ(first->wait().status, 200);
    EXPECT_EQ(second->wait().status, 200);
    EXPECT_LT(first->order, second->order);
}

TEST_F(VdScanLaneTest, AnAgentsSessionsKeepTheirOrderWhenItsHoldEndsMidSearch)
{
    // Held agents queued between an agent's two sessions keep the worker's search busy while
    // the hold ends: the second must still wait for the first.
    makeLane({1, 64, 10});
    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE(round);
        std::atomic<int> sequence {0};
        hold("001");
        auto first = std::make_shared<RecordingResponder>(&sequence);
        auto second = std::make_shared<RecordingResponder>(&sequence);
        ASSERT_EQ(lane->tryEnqueue(synctest::sessionItem(vdPlan("001"), first)), EnqueueResult::Queued);
        std::vector<std::shared_ptr<RecordingResponder>> others;
        for (int i = 0; i < 40; ++i)
        {
            const std::string agent = std::to_string(100 + i);
            hold(agent);
            others.push_back(std::make_shared<RecordingResponder>());
            ASSERT_EQ(lane->tryEnqueue(synctest::sessionItem(vdPlan(agent), others.back())), EnqueueResult::Queued);
        }
        ASSERT_EQ(lane->tryEnqueue(synctest::sessionItem(vdPlan("001"), second)), EnqueueResult::Queued);
        unhold("001");
        EXPECT_EQ(first->wait().status, 200);
        EXPECT_EQ(second->wait().status, 200);
        EXPECT_LT(first->order, second->order);
        for (int i = 0; i < 40; ++i)
        {
            unhold(std::to_string(100 + i));
        }
        for (const auto& other : others)
        {
            EXPECT_EQ(other->wait().status, 200);
        }
        ASSERT_TRUE(freed("001"));
        for (int i = 0; i < 40; ++i)
        {
            ASSERT_TRUE(freed(std::to_string(100 + i)));
        }
    }
}

TEST_F(VdScanLaneTest, StopAnswersWhatIsQueuedAndRefusesMore)
{
    makeLane({1, 8, 10});
    hold("001");
    std::vector<std::shared_ptr<RecordingResponder>> queued;
    for (int i = 0; i < 4; ++i)
    {
        queued.push_back(std::make_shared<RecordingResponder>());
        ASSERT_EQ(lane->tryEnqueue(synctest::sessionItem(vdPlan("001"), queued.back())), EnqueueResult::Queued);
    }
    lane->stop();
    for (auto& responder : queued)
    {
        EXPECT_EQ(responder->wait().body, "{\"error\":\"Service unavailable\",\"code\":503}");
    }
    EXPECT_EQ(metric("vd.lane.depth"), 0u);
    lane->stop();
    EXPECT_EQ(lane->tryEnqueue(scanRequest("002", nullptr)), EnqueueResult::Stopping);
    lane.reset();
    unhold("001"); // the listener of the destroyed lane must not run
}

TEST_F(VdScanLaneTest, ItemWithoutResponderIsWorkedAndReleased)
{
    makeLane();
    ASSERT_EQ(lane->tryEnqueue(synctest::sessionItem(vdPlan("001"), nullptr)), EnqueueResult::Queued);
    auto after = std::make_shared<RecordingResponder>();
    EXPECT_EQ(run(synctest::sessionItem(vdPlan("001"), after)).status, 200);
    EXPECT_EQ(scanner->scans.load(), 2);
    EXPECT_EQ(metric("sync.requests.total.200"), 1u);
}

TEST_F(VdScanLaneTest, NonStandardThrowIsAnsweredAndReleased)
{
    makeLane();
    scanner->onScan = [] { throw 5; };
    auto answer = run(scanRequest("001", std::make_shared<RecordingResponder>()));
    EXPECT_EQ(answer.status, 500);
    answer = run(synctest::sessionItem(vdPlan("002"), std::make_shared<RecordingResponder>()));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(connector->countOf("bulkIndex"), 0u);
    EXPECT_TRUE(freed("001"));
    EXPECT_TRUE(freed("002"));
}

TEST(VdScanLaneConstruction, RefusesMissingParts)
{
    auto scanner = std::make_shared<synctest::FakeScanner>();
    auto registry = std::make_shared<invsync::vd::AgentInFlightRegistry>();
    EXPECT_THROW(invsync::vd::VdScanLane({}, scanner, {}, registry, "c", nullptr), std::invalid_argument);
    EXPECT_THROW(invsync::vd::VdScanLane({}, nullptr, {std::make_shared<synctest::FakeConnector>()}, registry, "c", nullptr),
                 std::invalid_argument);
    EXPECT_THROW(invsync::vd::VdScanLane({}, scanner, {nullptr}, registry, "c", nullptr), std::invalid_argument);
}

} // namespace
