// Tests of the facade over fake factories: every route, bad sockets, failed stages
// resumed, the scan coordinator's lifetime.
#include <holdings_sync/inventorySyncServerFacade.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include <unistd.h>

#include "endpointSupport.hpp"
#include "fakeConnector.hpp"
#include "fakeScanner.hpp"
#include "logCapture.hpp"
#include "udsClient.hpp"
#include "vd/flawScannerLibrary.hpp"

namespace
{

using Facade = invsync::InventorySyncServerFacade;

// Empty is enough: the fake connector factories below are handed the session but never use it.
class FakeSession : public invsync::indexer::IIndexerSession
{
};

/// Factories over fakes; each can be told to fail or to return nothing.
struct FakeWorld
{
    // The counters and switches are atomic because the factories may run on the facade's own
    // thread while the test reads or flips them.
    std::atomic<int> sessionsMade {0};
    std::atomic<int> syncMade {0};
    std::atomic<int> asyncMade {0};
    std::atomic<bool> sessionThrows {false};
    std::atomic<bool> asyncThrows {false};
    std::atomic<int> syncNullAfter {-1}; ///< connectors made before the factory returns nothing
    // Every sync connector the facade asks for forwards here, so one call list covers the workers
    // and the lane alike.
    std::shared_ptr<synctest::FakeConnector> shared = std::make_shared<synctest::FakeConnector>();
    std::shared_ptr<synctest::FakeAsyncConnector> async = std::make_shared<synctest::FakeAsyncConnector>();
    std::shared_ptr<synctest::FakeScanner> scanner = std::make_shared<synctest::FakeScanner>();
    // Not atomic, and overwritten by each sync connector made. Read it only once the server is up
    // and no more are being built.
    nlohmann::json lastSyncConfig;

    // The lambdas keep a pointer to this object, so it must stay in place and outlive the facade.
    // They read the switches at each call, so a test can change them between start attempts.
    Facade::Factories factories()
    {
        Facade::Factories f;
        f.session = [this](const nlohmann::json&, const Facade::Logger&) -> std::unique_ptr<invsync::indexer::IIndexerSession>
        {
            // Counted before the throw, so a failed attempt shows in the number as well.
            ++sessionsMade;
            if (sessionThrows)
            {
                throw std::runtime_error("no usable host in 'hosts'");
            }
            return std::make_unique<FakeSession>();
        };
        f.syncConnector = [this](const nlohmann::json& config, const invsync::indexer::IIndexerSession&, const Facade::Logger&)
            -> std::unique_ptr<invsync::indexer::IIndexerConnectorSync>
        {
            const int made = syncMade++;
            lastSyncConfig = config;
            // With syncNullAfter at 1, the first call has made 0 and gets a connector; the second
            // has made 1 and gets nothing. A negative value turns this off.
            if (syncNullAfter >= 0 && made >= syncNullAfter)
            {
                return nullptr;
            }
            // All land on the one the test looks at.
            return std::make_unique<ForwardingConnector>(shared);
        };
        f.asyncConnector = [this](const nlohmann::json&, const invsync::indexer::IIndexerSession&, const Facade::Logger&)
            -> std::unique_ptr<invsync::indexer::IIndexerConnectorAsync>
        {
            ++asyncMade;
            if (asyncThrows)
            {
                throw std::runtime_error("unreadable certificate");
            }
            return std::make_unique<ForwardingAsync>(async);
        };
        f.scanner = [this](bool) { return scanner; };
        return f;
    }

    /// Lets the test keep the connector the facade owns.
    struct ForwardingConnector : invsync::indexer::IIndexerConnectorSync
    {
        explicit ForwardingConnector(std::shared_ptr<synctest::FakeConnector> inner)
            : inner(std::move(inner))
        {
        }
        bool isAvailable() const override { return inner->isAvailable(); }
        void bulkIndex(std::string_view a, std::string_view b, std::string_view c) override { inner->bulkIndex(a, b, c); }
        void bulkIndex(std::string_view a, std::string_view b, std::string_view c, std::string_view d) override
        {
            inner->bulkIndex(a, b, c, d);
        }
        void bulkDelete(std::string_view a, std::string_view b) override { inner->bulkDelete(a, b); }
        void deleteByQuery(const std::string& a, const std::string& b, const std::string& c) override
        {
            inner->deleteByQuery(a, b, c);
        }
        void executeUpdateByQuery(const std::vector<std::string>& a, const nlohmann::json& b) override
        {
            inner->executeUpdateByQuery(a, b);
        }
        nlohmann::json executeSearchQuery(const std::string& a, const nlohmann::json& b) override
        {
            return inner->executeSearchQuery(a, b);
        }
        void flush() override { inner->flush(); }
        std::shared_ptr<synctest::FakeConnector> inner;
    };
    // The same arrangement for the async side, where the test also sets whether the indexer seems
    // reachable.
    struct ForwardingAsync : invsync::indexer::IIndexerConnectorAsync
    {
        explicit ForwardingAsync(std::shared_ptr<synctest::FakeAsyncConnector> inner)
            : inner(std::move(inner))
        {
        }
        bool isAvailable() const override { return inner->isAvailable(); }
        void index(std::string_view a, std::string_view b, std::string_view c) override { inner->index(a, b, c); }
        void indexDataStream(std::string_view a, std::string_view b) override { inner->indexDataStream(a, b); }
        void bulkDelete(std::string_view a, std::string_view b) override { inner->bulkDelete(a, b); }
        std::shared_ptr<synctest::FakeAsyncConnector> inner;
    };
};

// The facade is built but not started, so a test can first set up failures in world or change
// record.
struct FacadeTest : ::testing::Test
{
    synctest::LogCapture logs;
    std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("facade-test-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string socketPath;
    FakeWorld world;
    // Built from world's factories, which point back into world, so world has to be declared
    // first; it is then also destroyed last.
    std::unique_ptr<Facade> facade = std::make_unique<Facade>(world.factories());
    holdings_sync_config_t record {};

    void SetUp() override
    {
        std::filesystem::create_directories(directory);
        socketPath = (directory / "s.sock").string();
        std::strcpy(record.cluster_name, "cluster-a");
        std::strcpy(record.socket_path, socketPath.c_str());
        // The startup line checked in the first test names this number. It also sets how many sync
        // connectors the pipeline needs, which the counting tests below rely on.
        record.sync_workers = 2;
        record.vd_workers = 1;
    }
    void TearDown() override
    {
        // This needs a facade to be present, so a test that destroys its own has to put another in
        // place.
        facade->stop();
        std::filesystem::remove_all(directory);
    }

    bool serving()
    {
        return synctest::waitUntil([&] { return std::filesystem::exists(socketPath); });
    }

    static size_t linesWith(int level, const std::string& text)
    {
        size_t n = 0;
        for (const auto& line : synctest::LogCapture::texts(level))
        {
            n += line.find(text) != std::string::npos;
        }
        return n;
    }
};

TEST_F(FacadeTest, ServesEveryRouteAndAnswersLiveness)
{
    ASSERT_TRUE(facade->start({}, record, nlohmann::json::object()));
    ASSERT_TRUE(serving());
    const auto live = synctest::exchange(socketPath, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(synctest::statusOf(live), 200);
    EXPECT_EQ(synctest::bodyOf(live), "{\"status\":\"ok\",\"module\":\"holdings_sync\"}");

    const auto body = synctest::buildBody(synctest::bulkPlan("007", "pkg-1"));
    const auto reply = synctest::exchange(socketPath, synctest::postText("/stateful", body, "007"));
    EXPECT_EQ(synctest::statusOf(reply), 200) << reply;
    // The plan holds one value, so exactly one document is handed to the connector.
    EXPECT_EQ(world.shared->countOf("bulkIndex"), 1u);

    EXPECT_EQ(synctest::statusOf(synctest::exchange(
                  socketPath, synctest::postText("/config", R"({"modules":{"m":{}}})", "007"))),
              200);
    // The fake records the operation, the id and the index, so this also shows that the config is
    // stored under the bare agent id.
    EXPECT_EQ(world.async->calls().back(), "index 007 kelto-agent-config");
    const auto metrics = synctest::exchange(socketPath, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(nlohmann::json::parse(synctest::bodyOf(metrics))["name"], "holdings_sync");
    // The startup line can come after the socket appears, so it is waited for.
    EXPECT_TRUE(synctest::waitUntil(
        [&]
        {
            return linesWith(synctest::kInfo, "(routes: GET /, GET /metrics, /stateful, /stats, /config, "
                                              "/_internal/agents/delete and /_internal/vd/scan; 2 sync worker(s)).") == 1;
        }));
    // The section passed to start was empty, so the module itself must have put this in.
    EXPECT_EQ(world.lastSyncConfig["flush_interval_seconds"], 0);

    // A second start while running counts as a success and changes nothing but the log.
    EXPECT_TRUE(facade->start({}, record, nlohmann::json::object()));
    EXPECT_EQ(linesWith(synctest::kWarning, "inventory sync server already started, ignoring start request."), 1u);
}

TEST_F(FacadeTest, UnusableSocketPathRefusesTheStart)
{
    // The parent directory "missing" is never created, so no socket can be made there. This is
    // refused at once, unlike a failed stage, which start accepts and retries.
    std::strcpy(record.socket_path, (directory / "missing" / "s.sock").c_str());
    EXPECT_FALSE(facade->start({}, record, nlohmann::json::object()));
    EXPECT_EQ(linesWith(3, "This path is fixed, not configurable."), 1u);
    // Stopping what never ran, and stopping it again, must both simply return; TearDown adds a
    // third.
    facade->stop();
    facade->stop();
}

TEST_F(FacadeTest, ADestroyedFacadeStopsWhatStillRuns)
{
    ASSERT_TRUE(facade->start({}, record, nlohmann::json::object()));
    ASSERT_TRUE(serving());
    facade.reset(); // no stop first, as when a host exits without one
    EXPECT_EQ(linesWith(synctest::kInfo, "inventory sync server stopped."), 1u);
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    // TearDown calls stop through this pointer, which the reset left empty.
    facade = std::make_unique<Facade>(world.factories());
}

TEST_F(FacadeTest, FailedStagesFollowTheReportRuleAndResumeWhereTheyStopped)
{
    world.sessionThrows = true;
    ASSERT_TRUE(facade->start({}, record, nlohmann::json::object()));
    // Attempt 1 runs by itself after start. Waiting for its report makes the loop below begin at
    // attempt 2.
    ASSERT_TRUE(synctest::waitUntil([&] { return linesWith(3, "could not start: the indexer session") == 1; }));
    // Stands in for the timer, so two hours of retries pass at once. The first failure is logged
    // at level 3, each 60th as a warning, and those between at debug level.
    for (int i = 2; i <= 120; ++i)
    {
        facade->tryStartHttpServer();
    }
    EXPECT_EQ(linesWith(3, "Retrying every 60 s. Check indexer.hosts"), 1u);
    // The minutes are worked out from the attempts and the 60 s interval, not from a clock: 60
    // attempts times 60 s is 60 minutes, though the test took far less.
    EXPECT_EQ(linesWith(synctest::kWarning, "still not running after 60 attempt(s) (~60 minute(s)); currently blocked "
                                            "on the indexer session: no usable host in 'hosts'"),
              1u);
    EXPECT_EQ(linesWith(synctest::kWarning, "after 120 attempt(s)"), 1u);
    EXPECT_EQ(linesWith(synctest::kDebug, "start attempt 59 failed on the indexer session"), 1u);
    EXPECT_FALSE(std::filesystem::exists(socketPath));

    world.sessionThrows = false;
    world.asyncThrows = true;
    // The session and sync stages now succeed and the async one fails. The attempt count runs on
    // to 121 although the blocking stage has changed.
    facade->tryStartHttpServer();
    EXPECT_EQ(linesWith(synctest::kDebug, "start attempt 121 failed on the async indexer connector"), 1u);
    world.asyncThrows = false;
    // Both numbers are taken after the session and the first sync connector were built, so what is
    // added next belongs to the later stages.
    const int sessions = world.sessionsMade;
    const int syncs = world.syncMade;
    facade->tryStartHttpServer();
    EXPECT_EQ(world.sessionsMade.load(), sessions) << "a built stage is not rebuilt";
    // Two workers need two connectors: the first exists from the earlier attempt, the second is
    // made now, and the scan lane gets its own.
    EXPECT_EQ(world.syncMade.load(), syncs + 2) << "one more for the pipeline, one for the lane";
    EXPECT_TRUE(std::filesystem::exists(socketPath));
    EXPECT_EQ(linesWith(synctest::kInfo, "inventory sync server started after 121 failed attempt(s)."), 1u);
}

TEST_F(FacadeTest, TheScanCoordinatorIsRegisteredFromLanePublicationToStop)
{
    const auto& coordinators = *invsync::vd::flawScanner().coordinators;
    // The registry is shared by the whole process, so a coordinator left behind by an earlier test
    // would spoil the counts here.
    ASSERT_TRUE(coordinators.coordinators().empty());
    world.asyncThrows = true;
    ASSERT_TRUE(facade->start({}, record, nlohmann::json::object()));
    ASSERT_TRUE(synctest::waitUntil([&] { return linesWith(3, "could not start: the async indexer connector") == 1; }));
    EXPECT_TRUE(coordinators.coordinators().empty()) << "no lane yet";
    world.asyncThrows = false;
    facade->tryStartHttpServer();
    // Called again on a running server, this must neither fail nor register a second coordinator.
    facade->tryStartHttpServer();
    ASSERT_TRUE(serving());
    const auto registered = coordinators.coordinators();
    ASSERT_EQ(registered.size(), 1u) << "one coordinator however many attempts";

    // It works on the module's own registry: a pause keeps the agent's scans away.
    ASSERT_TRUE(registered[0]->pauseAgent("007", ""));
    // The id is sent as the number 7 but was paused as "007", so the 409 also shows that the route
    // pads it to the agent's usual form.
    const auto reply = synctest::exchange(socketPath, synctest::postText("/_internal/vd/scan", R"({"agent_id":7})", ""));
    EXPECT_EQ(synctest::statusOf(reply), 409) << reply;
    registered[0]->resumeAgent("007");

    facade->stop();
    // The registry is asked again, since the list taken above is a copy and would not show the
    // removal.
    EXPECT_TRUE(coordinators.coordinators().empty());
}

TEST_F(FacadeTest, AFurtherConnectorThatIsNothingFailsItsStage)
{
    // The sync stage gets its connector, and the pipeline's request for the second worker gets
    // nothing.
    world.syncNullAfter = 1;
    ASSERT_TRUE(facade->start({}, record, nlohmann::json::object()));
    // A null result has to be reported like a thrown error, with its own wording, instead of being
    // used later.
    ASSERT_TRUE(synctest::waitUntil(
        [&] { return linesWith(3, "the sync pipeline configuration is invalid (the factory returned nothing)") == 1; }));
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    world.syncNullAfter = -1;
    // With the switch off, the next attempt finishes the remaining stages.
    facade->tryStartHttpServer();
    EXPECT_TRUE(std::filesystem::exists(socketPath));
}

TEST_F(FacadeTest, StopAnswersEveryRequestAndARestartKeepsTheCounters)
{
    ASSERT_TRUE(facade->start({}, record, nlohmann::json::object()));
    ASSERT_TRUE(serving());
    const auto body = synctest::buildBody(synctest::bulkPlan("007", "pkg-1"));
    ASSERT_EQ(synctest::statusOf(synctest::exchange(socketPath, synctest::postText("/stateful", body, "007"))), 200);

    std::promise<void> release;
    // A shared future, because several workers may wait on it at once and the hook stored in
    // onFlush has to be copyable.
    std::shared_future<void> released = release.get_future().share();
    // Holds every flush until the release, so sessions are surely still under way when the stop
    // begins. It is set only after the first session was answered.
    world.shared->onFlush = [released] { released.wait(); };
    // The first session's connection may still be counted open; the count below is of the six alone.
    ASSERT_TRUE(synctest::waitUntil(
        [&]
        {
            // The metric may not be registered yet, and its absence must not be taken for zero
            // live sessions.
            const auto live = facade->metrics()->get("server.sessions.live");
            return live && live->value() == 0;
        }));
    std::vector<std::thread> clients;
    std::vector<int> statuses(6, -1);
    for (int i = 0; i < 6; ++i)
    {
        clients.emplace_back(
            [&, i]
            {
                // Gives "001" to "006", one agent per client, so a limit on sessions per agent
                // plays no part.
                const std::string agent = "00" + std::to_string(i + 1);
                const auto session = synctest::buildBody(synctest::bulkPlan(agent, "pkg-" + agent));
                statuses[i] = synctest::statusOf(synctest::exchange(socketPath, synctest::postText("/stateful", session, agent)));
            });
    }
    // Every request is taken in before the stop begins (the server's metrics come just after its socket).
    EXPECT_TRUE(synctest::waitUntil(
        [&]
        {
            const auto live = facade->metrics()->get("server.sessions.live");
            return live && live->value() >= 6;
        }));
    // Run on a thread of its own: stop may wait for workers held in a flush, and those are freed
    // only by the release below.
    std::thread stopper([&] { facade->stop(); });
    // Gives the stop time to begin before the flushes go on. The checks accept 200 and 503 alike,
    // so they do not depend on the exact moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
    stopper.join();
    for (auto& client : clients)
    {
        client.join();
    }
    for (const int status : statuses)
    {
        EXPECT_TRUE(status == 200 || status == 503) << status;
    }
    EXPECT_FALSE(std::filesystem::exists(socketPath));

    world.shared->onFlush = nullptr;
    // The session at the start of the test was answered 200, so this counter exists and can be
    // read directly.
    const auto before = facade->metrics()->get("sync.requests.total.200")->value();
    ASSERT_TRUE(facade->start({}, record, nlohmann::json::object()));
    ASSERT_TRUE(serving());
    ASSERT_EQ(synctest::statusOf(synctest::exchange(socketPath, synctest::postText("/stateful", body, "007"))), 200);
    EXPECT_EQ(facade->metrics()->get("sync.requests.total.200")->value(), before + 1);
}

TEST_F(FacadeTest, ProbeLogsReachabilityChangesOnly)
{
    ASSERT_TRUE(facade->start({}, record, nlohmann::json::object()));
    ASSERT_TRUE(serving());
    // The first probe after the start already logs the reachable state, which accounts for one of
    // the two lines counted at the end.
    ASSERT_TRUE(synctest::waitUntil([&] { return linesWith(synctest::kInfo, "The indexer is reachable") == 1; }));
    facade->logIndexerHealthTransition();
    // The async connector's availability is what the probe reports. Two probes while it is down
    // must give one warning.
    world.async->available = false;
    facade->logIndexerHealthTransition();
    facade->logIndexerHealthTransition();
    world.async->available = true;
    facade->logIndexerHealthTransition();
    // One line from the start and one from the return; the probe made while nothing had changed
    // adds none.
    EXPECT_EQ(linesWith(synctest::kInfo, "The indexer is reachable"), 2u);
    EXPECT_EQ(linesWith(synctest::kWarning, "No configured indexer host is currently reachable."), 1u);
}

} // namespace
