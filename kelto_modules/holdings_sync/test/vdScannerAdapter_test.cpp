// Tests of the scanner adapter over a stand-in scanner library linked into the test.
#include <holdings_sync/vdScannerAdapter.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include <flaw_scanner/flawScannerControl.h>
#include <flaw_scanner/instances.hpp>
#include <metrics/manager.hpp>

#include <holdings_sync/serverScanCoordinator.hpp>
#include <holdings_sync/vdScanLane.hpp>

#include "endpointSupport.hpp"
#include "fakeConnector.hpp"
#include "pipelineSupport.hpp"
#include "vd/flawScannerLibrary.hpp"

namespace
{

using invsync::vd::AgentScanResult;
using invsync::vd::EnqueueResult;
using Item = invsync::sync::SyncPipeline::Item;
using synctest::RecordingResponder;
using Holder = invsync::vd::AgentInFlightRegistry::Holder;

/// The stand-in scanner linked into this program, reset around every test.
struct ScannerLibraryTest : ::testing::Test
{
    // The control functions change state held by the library for the whole process, so a flag,
    // offset or outcome left by one test would reach the next. Derived fixtures that override
    // SetUp must call this first.
    void SetUp() override { flaw_scanner_control_reset(); }
    void TearDown() override { flaw_scanner_control_reset(); }

    // Adapters are built over this same object that the control functions act on, so a change made
    // after an adapter exists still shows in its next answer.
    VulnerabilityScannerFacade& facade() { return *flaw_scanner_facade(); }
    static void set(flaw_scanner_flag_t flag, bool on) { flaw_scanner_control_set_flag(flag, on ? 1 : 0); }
};

using VdScannerAdapterTest = ScannerLibraryTest;

TEST_F(VdScannerAdapterTest, FeedGateFollowsTheScannersFlags)
{
    // One row of the gate's truth table. The first flag goes to the adapter's constructor, the
    // next six to the library, and open is the expected feedReady answer.
    struct Case
    {
        const char* name;
        bool configured, known, enabled, running, ready, available, blocked;
        bool open;
    };
    // The rows fit one reading order. A known enablement decides whether scanning is wanted,
    // otherwise the configuration does; if it is not wanted, the gate is open. If wanted, a ready
    // feed is enough, else the scanner must run with a feed that is available and not blocked. For
    // example, the fourth row opens on ready although blocked is set, while the sixth runs with an
    // available feed and stays closed because of the block.
    const Case cases[] = {
        {"not configured, enablement unknown: open whatever the feed", false, false, true, false, false, false, true, true},
        {"known and disabled: open though configured", true, true, false, false, false, false, false, true},
        {"configured, nothing loaded yet: closed", true, false, true, false, false, false, false, false},
        {"feed ready opens it alone", true, true, true, false, true, false, true, true},
        {"running with an available feed", true, true, true, true, false, true, false, true},
        {"running, available but blocked", true, true, true, true, false, true, true, false},
        {"available but not running", true, true, true, false, false, true, false, false},
        {"unknown enablement follows the configuration", true, false, false, true, false, true, false, true},
    };
    for (const auto& c : cases)
    {
        // SetUp runs once for the whole table, so each row has to start from the reset state by
        // itself.
        flaw_scanner_control_reset();
        set(FLAW_SCANNER_ENABLEMENT_KNOWN, c.known);
        set(FLAW_SCANNER_ENABLED, c.enabled);
        set(FLAW_SCANNER_RUNNING, c.running);
        set(FLAW_SCANNER_FEED_READY, c.ready);
        set(FLAW_SCANNER_FEED_AVAILABLE, c.available);
        set(FLAW_SCANNER_FEED_BLOCKED, c.blocked);
        invsync::vd::VdScannerAdapter adapter(c.configured, facade());
        EXPECT_EQ(adapter.feedReady(), c.open) << c.name;
        // Running is reported apart from the gate: the fourth row has an open gate with no running
        // scanner, the sixth a running scanner behind a closed gate.
        EXPECT_EQ(adapter.scannerRunning(), c.running) << c.name;
    }
}

TEST_F(VdScannerAdapterTest, NotRunningSkipsWithoutAskingTheScanner)
{
    // After the reset nothing has set the running flag, and that alone makes both kinds of scan
    // return early.
    invsync::vd::VdScannerAdapter adapter(false, facade());
    // The validated result owns the body that the session's views point into, so it is kept in a
    // local for as long as the session is used.
    const auto session = synctest::validated(synctest::bulkPlan("001", "pkg-1"));
    EXPECT_EQ(adapter.scan(session.session), invsync::vd::ScanResult::Skipped);
    EXPECT_EQ(adapter.scanAgent("001"), AgentScanResult::NoScanner);
    // A count of zero shows that the adapter decided by itself; a scan the library merely skipped
    // would have been counted.
    EXPECT_EQ(flaw_scanner_control_scan_count(), 0u);
    EXPECT_EQ(adapter.currentFeedOffset(), 0u); // no scanner context

    // The offset is read even while the scanner is not running.
    flaw_scanner_control_set_feed_offset(77);
    EXPECT_EQ(adapter.currentFeedOffset(), 77u);
}

TEST_F(VdScannerAdapterTest, AgentScanCodesMapOntoResults)
{
    set(FLAW_SCANNER_RUNNING, true);
    invsync::vd::VdScannerAdapter adapter(true, facade());
    // The position in this array is the scanner's code: 0 is Done, 1 to 3 and 6 are NotReady, 5 is
    // UnknownAgent, 4 and 7 are Failed. Inserting an entry shifts the meaning of those after it.
    const AgentScanResult expected[] = {AgentScanResult::Done,     AgentScanResult::NotReady,
                                        AgentScanResult::NotReady, AgentScanResult::NotReady,
                                        AgentScanResult::Failed,   AgentScanResult::UnknownAgent,
                                        AgentScanResult::NotReady, AgentScanResult::Failed};
    // The bound must equal the length of the array above, which the code indexes directly.
    for (int code = 0; code < 8; ++code)
    {
        flaw_scanner_control_set_agent_scan_code(code);
        EXPECT_EQ(adapter.scanAgent("001"), expected[code]) << code;
    }
    // A negative code cannot index the table, so it is checked apart. It ends as Failed, as does 9
    // in the lane's test, where the answer is 500.
    flaw_scanner_control_set_agent_scan_code(-1);
    EXPECT_EQ(adapter.scanAgent("001"), AgentScanResult::Failed);
}

TEST_F(VdScannerAdapterTest, ScanOutcomesAndThrowsPassThrough)
{
    set(FLAW_SCANNER_RUNNING, true);
    invsync::vd::VdScannerAdapter adapter(true, facade());
    const auto session = synctest::validated(synctest::bulkPlan("001", "pkg-1"));
    // No outcome has been set since the reset, so this also fixes the library's initial outcome as
    // a completed scan.
    EXPECT_EQ(adapter.scan(session.session), invsync::vd::ScanResult::Scanned);
    flaw_scanner_control_set_scan_outcome(FLAW_SCANNER_SCAN_SKIPPED);
    EXPECT_EQ(adapter.scan(session.session), invsync::vd::ScanResult::Skipped);
    flaw_scanner_control_set_scan_outcome(FLAW_SCANNER_SCAN_THROWS);
    // The adapter lets the exception out instead of turning it into a result; the lane above it
    // makes the 500 answer.
    EXPECT_THROW(adapter.scan(session.session), std::runtime_error);
    // Calls are counted whatever their outcome: one scanned, one skipped and one thrown make 3.
    EXPECT_EQ(flaw_scanner_control_scan_count(), 3u);
}

TEST(VdScannerViews, ValuesThenContextsPointIntoTheBody)
{
    auto plan = synctest::bulkPlan("001", "pkg-1");
    plan.vdscan = 1;
    // Operation 1 is what the view reports as deleted. The plan now holds two values, the first
    // being the pkg-1 that bulkPlan put there.
    plan.values.push_back({.operation = 1, .id = "pkg-2", .index = "idx-b", .data = "{}"});
    plan.contexts = {{.id = "ctx-1", .index = "idx-c", .data = "{\"os\":1}"}};
    const auto session = synctest::validated(plan);
    const auto items = invsync::vd::syncItemViews(session.session);
    // Two values and one context make 3. The assertion must stop the test on a mismatch, because
    // the lines below index up to items[2].
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].deleted);
    EXPECT_EQ(items[0].id, "pkg-1");
    EXPECT_EQ(items[0].data, "{\"package\":{\"name\":\"curl\"}}");
    EXPECT_TRUE(items[1].deleted);
    EXPECT_EQ(items[1].index, "idx-b");
    EXPECT_FALSE(items[2].deleted);
    EXPECT_EQ(items[2].id, "ctx-1");
    EXPECT_EQ(items[2].data, "{\"os\":1}");
    // The data pointer has to lie inside the body's buffer, which proves a view and not a copy.
    // Such views are valid only while the body lives and is not reallocated.
    const char* begin = session.body->data();
    EXPECT_TRUE(items[2].data.data() >= begin && items[2].data.data() < begin + session.body->size());

    const auto info = invsync::vd::sessionInfoView(session.session);
    EXPECT_TRUE(info.vdScanMode);
    EXPECT_EQ(info.agentId, "001");
    EXPECT_EQ(info.osVersion, "12");
    EXPECT_EQ(info.clusterName, "cluster-a");
    EXPECT_EQ(info.groups, std::vector<std::string> {"default"});

    // The plan still starts from bulkPlan with its one value, yet with this mode and payload type
    // the session yields no items for the scanner.
    auto checksum = synctest::bulkPlan("001", "pkg-1");
    checksum.mode = 1;
    checksum.payloadType = 3;
    // The validated temporary lives to the end of the full expression, so the body still exists
    // while the views are made and checked.
    EXPECT_TRUE(invsync::vd::syncItemViews(synctest::validated(checksum).session).empty());
}

TEST(FlawScannerLibrary, OpensTheLibraryInTheDirectoryOrAnswersInItsInitialState)
{
    // openFlawScanner takes a directory and finds the library in it by its file name, hence the
    // parent path.
    const auto beside = std::filesystem::path(FLAW_SCANNER_LIBRARY).parent_path().string();
    const auto loaded = invsync::vd::openFlawScanner(beside);
    EXPECT_TRUE(loaded.loaded);
    // Equal pointers mean that opening by path reached the instance already linked in. A second
    // copy would have its own flags, which the control functions here could not change.
    EXPECT_EQ(loaded.facade, flaw_scanner_facade()); // the one object of the process
    EXPECT_EQ(loaded.coordinators, flaw_scanner_coordinators());

    // The process id keeps test processes running at the same time out of each other's directory.
    const auto directory = std::filesystem::temp_directory_path() / ("flaw-scanner-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    // This call has to come before the copy below, while the directory is still empty; afterwards
    // it would test the wrong-library case instead.
    const auto absent = invsync::vd::openFlawScanner(directory.string());
    // A library of that name without the instance functions is refused the same way.
    std::filesystem::copy_file(FEED_KEEPER_LIBRARY, directory / "libflaw_scanner.so");
    const auto wrong = invsync::vd::openFlawScanner(directory.string());
    std::filesystem::remove_all(directory);
    for (const auto& instances : {absent, wrong, invsync::vd::openFlawScanner("")})
    {
        EXPECT_FALSE(instances.loaded);
        // A failed open still hands out a usable facade, so callers need no null check. The
        // assertion guards the dereferences that follow.
        ASSERT_NE(instances.facade, nullptr);
        // The fallback is an object separate from the linked library's, so flags set through the
        // control functions do not show in it.
        EXPECT_NE(instances.facade, flaw_scanner_facade());
        EXPECT_FALSE(instances.facade->running);
        EXPECT_FALSE(instances.facade->feedReady);
        EXPECT_TRUE(instances.facade->enabled);
        EXPECT_EQ(instances.facade->scannerContext(), nullptr);
    }
    // Without a scanner: the gate follows the configuration and scans report that none runs.
    invsync::vd::VdScannerAdapter adapter(false, *absent.facade);
    // Nothing runs and no feed is ready here, so the configuration alone decides: not configured
    // opens the gate, configured keeps it closed in the last check.
    EXPECT_TRUE(adapter.feedReady());
    EXPECT_EQ(adapter.scanAgent("001"), AgentScanResult::NoScanner);
    EXPECT_FALSE(invsync::vd::VdScannerAdapter(true, *absent.facade).feedReady());
}

// Drives the coordinator against a bare registry with no lane. The helpers play the part of the
// lane and the pipeline by editing the holders directly, under the registry's mutex.
struct ServerScanCoordinatorTest : ::testing::Test
{
    std::shared_ptr<invsync::vd::AgentInFlightRegistry> registry = std::make_shared<invsync::vd::AgentInFlightRegistry>();

    // The last, value-initialised field is the owner, so the claim belongs to no running thread
    // and a pause from the test thread counts as coming from outside.
    void hold(const std::string& agentId, int32_t kind = Holder::kSharedPipeline)
    {
        std::lock_guard lock(registry->mutex);
        registry->holders[agentId] = {kind, 1, {}};
    }
    // Meant for a second thread. The claim is erased under the mutex, and the inner scope gives
    // the mutex up before the waiters are notified, so a woken waiter can look at the holders at
    // once.
    void releaseAfter(const std::string& agentId, std::chrono::milliseconds delay)
    {
        std::this_thread::sleep_for(delay);
        {
            std::lock_guard lock(registry->mutex);
            registry->holders.erase(agentId);
        }
        registry->notifyWaiters();
    }
    bool paused(const std::string& agentId)
    {
        std::lock_guard lock(registry->mutex);
        return registry->paused.contains(agentId);
    }
};

TEST_F(ServerScanCoordinatorTest, PauseWaitsForTheHolderAndKeepsNewWorkAway)
{
    invsync::vd::ServerScanCoordinator coordinator(registry, 5);
    EXPECT_TRUE(coordinator.pauseAgent("001", "why"));
    EXPECT_TRUE(paused("001"));
    // Nobody holds the agent at this point; the pause alone makes it not free.
    EXPECT_FALSE(registry->isFree("001"));
    // Two pauses followed by the single resume below leave the agent free, so callers must not
    // count on matching pairs.
    EXPECT_TRUE(coordinator.pauseAgent("001", "again")); // pauses do not nest
    coordinator.resumeAgent("001");
    EXPECT_TRUE(registry->isFree("001"));
    coordinator.resumeAgent("002"); // harmless

    // The claim must exist before the pause is requested, otherwise the pause would be granted
    // without waiting.
    hold("003");
    const auto started = std::chrono::steady_clock::now();
    std::thread releaser([&] { releaseAfter("003", std::chrono::milliseconds(200)); });
    EXPECT_TRUE(coordinator.pauseAgent("003", ""));
    // Destroying a std::thread that is still joinable terminates the program, so it is joined
    // before the test ends.
    releaser.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_TRUE(paused("003"));
}

TEST_F(ServerScanCoordinatorTest, AnotherThreadsLaneClaimIsWaitedFor)
{
    invsync::vd::ServerScanCoordinator coordinator(registry, 1);
    // A lane claim is waived only for the thread that owns it, as when a scan pauses its own
    // agent. With a foreign owner the pause waits and, after the 1 second timeout, is refused.
    hold("001", Holder::kExclusiveLane); // owner: no thread of this test
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(coordinator.pauseAgent("001", ""));
    // The bound is 900 ms against a timeout of 1000 ms, which leaves room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    // A refused pause has to take its mark back, or the agent would stay closed to new work with
    // nobody due to resume it.
    EXPECT_FALSE(paused("001"));
    EXPECT_THROW(invsync::vd::ServerScanCoordinator(nullptr, 1), std::invalid_argument);
}

/// The lane over the adapter over the stand-in library, as the module runs it.
struct ScannerThroughTheLaneTest : ScannerLibraryTest
{
    std::shared_ptr<kelto::metrics::Manager> manager = std::make_shared<kelto::metrics::Manager>();
    std::shared_ptr<synctest::FakeConnector> connector = std::make_shared<synctest::FakeConnector>();
    // Shared by the lane and the coordinators registered below. Claims and pauses meet only
    // through this object, so separate registries would not see each other.
    std::shared_ptr<invsync::vd::AgentInFlightRegistry> registry = std::make_shared<invsync::vd::AgentInFlightRegistry>();
    std::shared_ptr<invsync::vd::VdScanLane> lane;
    // Keeps the exact pointers handed to the library, so that TearDown can remove them again.
    std::vector<std::shared_ptr<vd_sync::IScanCoordinator>> registered;

    void SetUp() override
    {
        // The reset must come first, since it would wipe the flags set after it.
        ScannerLibraryTest::SetUp();
        set(FLAW_SCANNER_ENABLEMENT_KNOWN, true);
        set(FLAW_SCANNER_RUNNING, true);
        set(FLAW_SCANNER_FEED_AVAILABLE, true);
        // Sessions have to carry this same offset to be scanned; another one is answered with a
        // version mismatch.
        flaw_scanner_control_set_feed_offset(42);
        lane = std::make_shared<invsync::vd::VdScanLane>(
            invsync::vd::VdScanLaneConfig {1, 0, 10},
            std::make_shared<invsync::vd::VdScannerAdapter>(true, facade()),
            std::vector<std::shared_ptr<invsync::indexer::IIndexerConnectorSync>> {connector},
            registry,
            "cluster-a",
            manager);
    }
    // The library's list of coordinators outlives the fixture, so entries are removed here; a
    // leftover would break the test that expects a pause to fail with nothing registered. The lane
    // is stopped before the reset, so its work does not run on against flags that change
    // underneath it.
    void TearDown() override
    {
        for (const auto& coordinator : registered)
        {
            flaw_scanner_coordinators()->remove(coordinator);
        }
        lane->stop();
        ScannerLibraryTest::TearDown();
    }

    // Not part of SetUp, because one test first checks the answer without a coordinator. The
    // timeout is how long a pause may wait for a holder.
    void registerCoordinator(int64_t timeoutSeconds)
    {
        registered.push_back(std::make_shared<invsync::vd::ServerScanCoordinator>(registry, timeoutSeconds));
        flaw_scanner_coordinators()->add(registered.back());
    }

    // Sends one scan session and blocks until it is answered, so consecutive calls do not overlap.
    // Queued is expected even when the feed is blocked or the offset is old: those refusals arrive
    // as the HTTP answer and not as the enqueue result.
    kelto::uds_http::HttpResponse session(const std::string& agentId, uint64_t offset)
    {
        auto plan = synctest::bulkPlan(agentId, "pkg-" + agentId);
        plan.vdscan = 1;
        plan.feedOffset = offset;
        auto responder = std::make_shared<RecordingResponder>();
        EXPECT_EQ(lane->tryEnqueue(synctest::sessionItem(plan, responder)), EnqueueResult::Queued);
        return responder->wait();
    }

    kelto::uds_http::HttpResponse scanRequest(const std::string& agentId)
    {
        // The claim of the previous request goes just after its answer.
        EXPECT_TRUE(synctest::waitUntil([&] { return registry->isFree(agentId); }));
        // A second reference is kept here because the item, with its own, is moved into the lane.
        auto responder = std::make_shared<RecordingResponder>();
        Item item;
        item.request = std::make_shared<kelto::uds_http::HttpRequest>();
        item.responder = responder;
        item.session.agentId = agentId;
        item.kind = Item::OnDemandScan;
        EXPECT_EQ(lane->tryEnqueue(std::move(item)), EnqueueResult::Queued);
        return responder->wait();
    }
};

TEST_F(ScannerThroughTheLaneTest, GateOffsetAndThrowingScanAnswerWithoutIndexing)
{
    EXPECT_EQ(session("001", 42).status, 200);
    EXPECT_EQ(connector->countOf("bulkIndex"), 1u);

    set(FLAW_SCANNER_FEED_BLOCKED, true);
    auto answer = session("001", 42);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "{\"error\":\"vulnerability feed not ready\",\"code\":503}");
    // Asserted, because the next line reads the second header.
    ASSERT_EQ(answer.headers.size(), 2u);
    EXPECT_EQ(answer.headers[1], (std::pair<std::string, std::string> {"Retry-After", "10"}));
    set(FLAW_SCANNER_FEED_BLOCKED, false);

    // The feed stands at 42, so a session made for 41 is refused with 409, and the body tells the
    // sender the current version.
    answer = session("001", 41);
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, "{\"current_version\":42,\"error\":\"version_mismatch\"}");

    flaw_scanner_control_set_scan_outcome(FLAW_SCANNER_SCAN_THROWS);
    answer = session("001", 42);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "{\"error\":\"vulnerability scan failed\",\"code\":500}");
    EXPECT_EQ(connector->countOf("bulkIndex"), 1u); // only the first session's
    // The first session and the throwing one reached the scanner. The blocked and the outdated one
    // were turned away before it, so four sessions give 2 scans.
    EXPECT_EQ(flaw_scanner_control_scan_count(), 2u);
}

TEST_F(ScannerThroughTheLaneTest, OnDemandScansAnswerByTheScannersCode)
{
    // Through the adapter's results these become: 0 Done, 2 NotReady, 5 UnknownAgent, 4 Failed,
    // and 9, which is outside the adapter's table, Failed as well.
    const std::pair<int, int> codes[] = {{0, 200}, {2, 503}, {5, 404}, {4, 500}, {9, 500}};
    for (const auto& [code, status] : codes)
    {
        flaw_scanner_control_set_agent_scan_code(code);
        EXPECT_EQ(scanRequest("001").status, status) << code;
    }
    // A node where detection does not run: the gate lets the request through to the scanner's absence.
    set(FLAW_SCANNER_RUNNING, false);
    set(FLAW_SCANNER_ENABLED, false);
    // SetUp made the enablement known, so disabled opens the gate and the adapter then reports
    // NoScanner. A closed gate would give 503 too, so the body is what tells the two apart.
    const auto answer = scanRequest("001");
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "{\"error\":\"no vulnerability scanner on this node\",\"code\":503}");
}

TEST_F(ScannerThroughTheLaneTest, PausesFromTheScannerThroughTheRegisteredCoordinator)
{
    // The pause call answers -1 without a coordinator, 1 when granted and 0 when refused; all
    // three occur in this test.
    EXPECT_EQ(flaw_scanner_control_pause_agent("001"), -1); // nothing registered
    registerCoordinator(1);

    // From inside the scan that holds the agent: granted at once, lifted afterwards.
    flaw_scanner_control_set_pause_in_scan(1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(session("001", 42).status, 200);
    // The lane's own thread asks for the pause while holding the claim. If it waited for itself,
    // the session would take the full 1 second timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_EQ(flaw_scanner_control_last_pause_in_scan(), 1);
    // The answer is sent before the claim is dropped, so the free state has to be waited for. It
    // also shows that the pause was lifted, as a paused agent is not free.
    EXPECT_TRUE(synctest::waitUntil([&] { return registry->isFree("001"); }));
    flaw_scanner_control_set_pause_in_scan(0);

    // A paused agent's scan request is refused busy; its session waits for the resume.
    EXPECT_EQ(flaw_scanner_control_pause_agent("002"), 1);
    // No responder is set, because the item is refused at enqueue and leaves nothing to answer
    // later.
    Item item;
    item.session.agentId = "002";
    item.kind = Item::OnDemandScan;
    EXPECT_EQ(lane->tryEnqueue(std::move(item)), EnqueueResult::AgentBusy);
    auto plan = synctest::bulkPlan("002", "pkg-002");
    auto responder = std::make_shared<RecordingResponder>();
    ASSERT_EQ(lane->tryEnqueue(synctest::sessionItem(plan, responder)), EnqueueResult::Queued);
    // Gives the lane time to index the session if it wrongly ignored the pause. The count stays at
    // 1, which is the earlier session of agent 001.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(connector->countOf("bulkIndex"), 1u);
    flaw_scanner_control_resume_agent("002");
    EXPECT_EQ(responder->wait().status, 200);

    // Held by the sync pipeline past the timeout: refused, and the agent is not left paused.
    {
        // The scope ends the lock before the pause request, which needs the same mutex to look at
        // the holders.
        std::lock_guard lock(registry->mutex);
        registry->holders["003"] = {Holder::kSharedPipeline, 2, {}};
    }
    EXPECT_EQ(flaw_scanner_control_pause_agent("003"), 0);
    std::lock_guard lock(registry->mutex);
    // The whole set is checked, so this also covers the pauses of 001 and 002 being lifted.
    EXPECT_TRUE(registry->paused.empty());
}

} // namespace
