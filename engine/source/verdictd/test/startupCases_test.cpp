// Tests of engine starts in standalone mode: settings, the ingest socket under event
// processing, and a missing overrides document or store.
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engineHome.hpp"
#include "engineProcess.hpp"
#include "socketClient.hpp"

namespace
{
namespace fs = std::filesystem;
using verdictd::test::EngineProcess;
using verdictd::test::Launch;

// Starts the engine as a separate process from a prepared temporary home and judges it by its exit
// status, its output and the socket files it creates. SetUp fills that home before each test, and
// launch turns a test's settings into a start description that points at it. Tests of a running
// engine wait for "Scheduler started" before they probe the sockets, then stop it with SIGTERM and
// search the output. Tests of a refused start damage the home first and run the process to its
// end.
class StartupCasesTest : public ::testing::Test
{
protected:
    void SetUp() override { verdictd::test::prepareEngineHome(m_dir.path()); }

    // The extra settings are written last, so a test can replace a default here, even the
    // standalone flag or the log level.
    Launch launch(const std::map<std::string, std::string>& extra) const
    {
        auto environment = verdictd::test::quietStartEnvironment();
        environment["KELTO_ENGINE_STANDALONE"] = "true";
        environment["KELTO_STANDALONE_LOG_LEVEL"] = "debug";
        for (const auto& [name, value] : extra)
        {
            environment[name] = value;
        }
        return {{"-f"}, environment, {}, {}, m_dir.path()};
    }

    fs::path apiSocket() const { return m_dir.path() / "queue/sockets/engine-api-http.sock"; }
    fs::path ingestSocket() const { return m_dir.path() / "queue/sockets/engine-ingest-http.sock"; }

    // googletest builds a new fixture for each test, so tests don't share a home, but the cases
    // looped over inside one test do.
    manager_config::test::TempDir m_dir;
};

TEST_F(StartupCasesTest, StartsWithTheseSettings)
{
    // Each text in logged must occur somewhere in the output; their order is not checked.
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> logged;
    };
    // The first three cases add no settings, so their lines must come from the defaults that
    // launch sets up.
    const Case cases[] = {
        {"no engine schema",
         {},
         {"Error loading schema definition: ",
          "Engine running without schema, consistency with indexer mappings is not guaranteed",
          "No 'schema/allowed-fields/0' document: assets have no field restrictions"}},
        {"event processing off",
         {},
         {"Indexer Connector DISABLED - events will not be indexed",
          "Waiting for shutdown signal (event processing is disabled)..."}},
        {"geo interval 0", {}, {"Geo sync DISABLED (interval is 0)."}},
        {"eps and byte limit 0",
         {{"KELTO_EVENT_QUEUE_EPS", "0"}, {"KELTO_EVENT_QUEUE_MAX_BYTES", "0"}},
         {"Orchestrator initialized and started with event queue size: 131072, events per second: unlimited, max "
          "bytes: unlimited."}},
        {"API payload -1",
         {{"KELTO_SERVER_API_PAYLOAD_MAX_BYTES", "-1"}},
         {"Invalid configuration: verdictd.server_api_payload_max_bytes is negative (-1). Setting to 0 (unlimited)."}},
    };
    for (const auto& c : cases)
    {
        // Declared before the engine, so it is destroyed after it and the directory outlives the
        // process object.
        manager_config::test::TempDir scratch;
        EngineProcess engine(launch(c.environment), scratch.path());
        // A failed ASSERT leaves the whole test, so the cases after this one don't run.
        ASSERT_TRUE(engine.waitFor("Scheduler started")) << c.name << ": " << engine.output();
        EXPECT_TRUE(fs::exists(apiSocket())) << c.name;
        EXPECT_FALSE(fs::exists(ingestSocket())) << c.name;
        EXPECT_EQ(verdictd::test::request(apiSocket(), "POST", "/metrics/dump", "{}").status, 200) << c.name;
        // Without event processing there is no synchroniser to be ready.
        const auto status = verdictd::test::request(apiSocket(), "GET", "/status");
        EXPECT_EQ(status.status, 200) << c.name;
        EXPECT_NE(status.body.find("\"ready\":false"), std::string::npos) << c.name << ": " << status.body;
        EXPECT_EQ(engine.stop(SIGTERM), 0) << c.name;
        // Taken after the stop, so the search covers the whole run, shutdown included.
        const auto output = engine.output();
        for (const auto& line : c.logged)
        {
            EXPECT_NE(output.find(line), std::string::npos) << c.name << ": " << line << "\n" << output;
        }
        // The next case uses the same home: a socket file left here would satisfy its exists check
        // before its own engine had made one.
        EXPECT_FALSE(fs::exists(apiSocket())) << c.name;
    }
}

TEST_F(StartupCasesTest, EventProcessingServesTheIngestSocketUntilTheSignal)
{
    manager_config::test::TempDir scratch;
    // The start must reach the scheduler with the indexer set to port 1 of the local host, and the
    // interval of 0 gives the disabled line checked below.
    EngineProcess engine(launch({{"KELTO_SERVER_ENABLE_EVENT_PROCESSING", "true"},
                                 {"KELTO_INDEXER_HOSTS", "http://127.0.0.1:1"},
                                 {"KELTO_IOC_SYNC_INTERVAL", "0"}}),
                         scratch.path());
    ASSERT_TRUE(engine.waitFor("Scheduler started")) << engine.output();
    EXPECT_TRUE(fs::exists(apiSocket()));
    EXPECT_TRUE(fs::exists(ingestSocket()));
    EXPECT_EQ(engine.stop(SIGTERM), 0);
    const auto output = engine.output();
    EXPECT_NE(output.find("IOC Sync task disabled (interval = 0)"), std::string::npos) << output;
    EXPECT_NE(output.find("Remote engine's server initialized and started"), std::string::npos) << output;
    const std::string shutdown = "Shutdown requested (signal: 15), stopping the engine";
    const auto first = output.find(shutdown);
    ASSERT_NE(first, std::string::npos) << output;
    // Searching from one past the first hit proves the line is logged once. The ASSERT above must
    // come first: npos + 1 wraps to 0 and would search from the beginning.
    EXPECT_EQ(output.find(shutdown, first + 1), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(ingestSocket()));
    EXPECT_FALSE(fs::exists(apiSocket()));
}

TEST_F(StartupCasesTest, MissingLogparOverridesStopTheStart)
{
    fs::remove(m_dir.path() / "data/store/schema/kelto-logpar-overrides/0");
    const auto outcome = verdictd::test::runToEnd(launch({}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("An error occurred while initializing the modules: Could not retreive logpar field "
                               "overrides [schema/kelto-logpar-overrides/0] needed by the HLP module, error: "),
              std::string::npos)
        << outcome.err;
    // The status alone doesn't show how far the start got; the absent scheduler line does.
    EXPECT_EQ(outcome.err.find("Scheduler initialized"), std::string::npos) << outcome.err;
}

TEST_F(StartupCasesTest, MissingStoreStopsTheStartAfterTheExitHandlersRan)
{
    fs::remove_all(m_dir.path() / "data/store");
    const auto outcome = verdictd::test::runToEnd(launch({}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("An error occurred while initializing the modules: "), std::string::npos) << outcome.err;
    // The failure has to come before the store reports itself ready.
    EXPECT_EQ(outcome.err.find("Store initialized"), std::string::npos) << outcome.err;
}
} // namespace
