// Tests of the remote settings manager against a fake indexer and a memory store: applied,
// refused and stored values, retries, shutdown and missing documents.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/logging/managerLog.hpp>
#include <confremote/confRemoteManager.hpp>
#include <kiconnector/kindexerConnector.hpp>
#include <testutils/logCapture.hpp>
#include <testutils/memoryStore.hpp>

#include "fakeIndexer.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
constexpr const char* kSettingsIndex = ".kelto-settings";
// Key of the store document that a manager reads in its constructor and writes after applying
// values; stored() and the tests that preload the store rely on it.
constexpr const char* kDocument = "remote-config/engine-cnf/0";

// One fake indexer, connector and memory store normally serve the whole test, so a second make()
// behaves like a restart: a new manager reads what the earlier one stored.
class ConfRemoteTest : public testutils::LogCapture
{
protected:
    void SetUp() override
    {
        testutils::LogCapture::SetUp();
        base::logging::setDebugLevel(1);
        m_fake.createIndex(kSettingsIndex);
    }

    void TearDown() override
    {
        base::logging::setDebugLevel(0);
        testutils::LogCapture::TearDown();
    }

    void publish(nlohmann::json engine) { m_fake.setDocument(kSettingsIndex, "engine", {{"engine", std::move(engine)}}); }

    // The injected sleep only adds up the requested seconds, so retry tests finish without real
    // waiting. It captures this, so a manager must not be used after the fixture is gone.
    std::unique_ptr<confremote::ConfRemoteManager> make(std::uint64_t attempts = 1, std::uint64_t wait = 1)
    {
        return std::make_unique<confremote::ConfRemoteManager>(
            m_connector, m_store, attempts, wait, [this](std::chrono::seconds slept) {
                m_slept += slept;
                if (m_onSleep)
                {
                    m_onSleep();
                }
            });
    }

    // Registers "index_raw_events" with a callback that records what it accepts.
    json::Json registerRawEvents(confremote::ConfRemoteManager& manager)
    {
        // The return value is the setting's starting value: the stored one if the store has it,
        // otherwise the default false. Registering with the default does not run the callback, so
        // m_applied shows only what synchronize() applied.
        return manager.registerSetting(
            "index_raw_events",
            [this](const json::Json& value)
            {
                // Throwing is how a callback refuses a value; the manager puts this message into
                // its warning, and throwing before push_back keeps refused values out of
                // m_applied.
                if (!value.isBool())
                {
                    throw std::invalid_argument("Expected boolean for 'index_raw_events', got: " + value.str());
                }
                m_applied.push_back(value.str());
            },
            json::Json("false"));
    }

    std::string stored() const
    {
        const auto read = m_store->readDoc(kDocument);
        return std::holds_alternative<json::Json>(read) ? std::get<json::Json>(read).str() : "missing";
    }

    // Must stay declared before m_connector, whose initializer calls m_fake.url(); members are
    // built in declaration order and destroyed in reverse.
    fakeindexer::FakeIndexer m_fake;
    std::shared_ptr<kiconnector::KIndexerConnector> m_connector {std::make_shared<kiconnector::KIndexerConnector>(
        nlohmann::json {{"hosts", {m_fake.url()}}, {"flush_interval_seconds", 0}, {"request_timeout_seconds", 5}}
            .dump(),
        100)};
    std::shared_ptr<testutils::MemoryStore> m_store {std::make_shared<testutils::MemoryStore>()};
    std::vector<std::string> m_applied;
    std::chrono::seconds m_slept {0};
    std::function<void()> m_onSleep;
};

TEST_F(ConfRemoteTest, AChangedValueIsAppliedOnceAndStored)
{
    auto manager = make();
    EXPECT_EQ(registerRawEvents(*manager).str(), "false");
    publish({{"index_raw_events", true}});

    manager->synchronize();
    EXPECT_EQ(m_applied, std::vector<std::string>({"true"}));
    EXPECT_EQ(json::Json(stored().c_str()), json::Json(R"({"index_raw_events":true})"));
    EXPECT_THAT(taken(), HasSubstr("INFO: [RemoteConfig] Remote settings synchronized: changes detected and applied"));

    // The same value again: no callback and no INFO line. The check works because taken() also
    // empties the capture, otherwise the line from the first pass would still be found.
    manager->synchronize();
    EXPECT_EQ(m_applied.size(), 1U);
    EXPECT_THAT(taken(), Not(HasSubstr("INFO:")));

    // The next start takes the stored value before any synchronisation.
    auto restarted = make();
    EXPECT_EQ(registerRawEvents(*restarted).str(), "true");
}

TEST_F(ConfRemoteTest, WithoutAStoredValueEvenTheDefaultIsApplied)
{
    auto manager = make();
    registerRawEvents(*manager);
    // The published value equals the registered default, yet nothing is stored, so the manager
    // does not count it as already applied: the callback runs once and false is written to the
    // store.
    publish({{"index_raw_events", false}});
    manager->synchronize();
    EXPECT_EQ(m_applied, std::vector<std::string>({"false"}));
    EXPECT_EQ(stored(), R"({"index_raw_events":false})");
}

TEST_F(ConfRemoteTest, ARefusedValueKeepsTheOldOneAndOthersStillApply)
{
    auto manager = make();
    registerRawEvents(*manager);
    std::vector<std::string> other;
    manager->registerSetting("a/b~c", [&](const json::Json& value) { other.push_back(value.str()); }, json::Json("0"));
    // One member for each outcome: a string the callback refuses, a 5 that is accepted, and a name
    // nobody registered. In a JSON pointer the second name is written a~1b~0c; left unescaped, its
    // slash would split it into two levels.
    publish({{"index_raw_events", "yes"}, {"a/b~c", 5}, {"unknown", 1}});

    manager->synchronize();
    const auto log = taken();
    EXPECT_TRUE(m_applied.empty());
    EXPECT_EQ(other, std::vector<std::string>({"5"}));
    EXPECT_THAT(log, HasSubstr("WARNING: [RemoteConfig] Remote setting 'index_raw_events' rejected (value: \"yes\"): "
                               "Expected boolean for 'index_raw_events', got: \"yes\". Keeping current value"));
    EXPECT_THAT(log, HasSubstr("DEBUG: [RemoteConfig] Ignoring unregistered remote setting 'unknown'"));
    // A name with "/" and "~" stays one member; the unknown one is never stored.
    EXPECT_EQ(stored(), R"({"a/b~c":5})");
    auto restarted = make();
    EXPECT_EQ(restarted->registerSetting("a/b~c", [](const json::Json&) {}, json::Json("0")).str(), "5");
}

TEST_F(ConfRemoteTest, NothingStoredWhenEveryValueIsRefused)
{
    auto manager = make();
    registerRawEvents(*manager);
    publish({{"index_raw_events", "yes"}});
    manager->synchronize();
    // With no accepted value there is nothing to persist, so the document is not even created as
    // an empty object.
    EXPECT_EQ(stored(), "missing");
}

TEST_F(ConfRemoteTest, RetriesAnUnreachableIndexerAndKeepsTheState)
{
    auto manager = make(3, 2);
    registerRawEvents(*manager);
    publish({{"index_raw_events", true}});
    // Three failures cover all three attempts, so the valid document published above is not
    // reached and m_applied must stay empty.
    m_fake.failNext(fakeindexer::Route::Search, 503, 3);

    manager->synchronize();
    const auto log = taken();
    EXPECT_THAT(log, HasSubstr("INFO: [ConfRemote] Checking remote settings from indexer - Attempt 1/3"));
    EXPECT_THAT(log, HasSubstr("INFO: [ConfRemote] Checking remote settings from indexer - Attempt 2/3"));
    EXPECT_THAT(log, HasSubstr("WARNING: [ConfRemote] Checking remote settings from indexer - Attempt 3/3"));
    EXPECT_THAT(log, HasSubstr("WARNING: [RemoteConfig] Failed to synchronize remote settings: Checking remote "
                               "settings from indexer::ConfRemote failed after 3 attempts: "));
    EXPECT_THAT(log, HasSubstr("Keeping current state."));
    // Waits fall between attempts, not after the last: three attempts give two waits of 2 seconds,
    // 4 in total.
    EXPECT_EQ(m_slept, std::chrono::seconds(4));
    EXPECT_TRUE(m_applied.empty());

    // Zero attempts and zero wait: one attempt, no wait.
    auto once = make(0, 0);
    m_slept = std::chrono::seconds(0);
    m_fake.failNext(fakeindexer::Route::Search, 503, 1);
    once->synchronize();
    EXPECT_EQ(m_slept, std::chrono::seconds(0));
    EXPECT_THAT(taken(), HasSubstr("failed after 1 attempts"));
}

TEST_F(ConfRemoteTest, ShutdownDuringARetryWaitAbortsTheFetch)
{
    auto manager = make(3, 5);
    registerRawEvents(*manager);
    m_fake.failNext(fakeindexer::Route::Search, 503, 3);
    m_onSleep = [&] { manager->requestShutdown(); };

    manager->synchronize();
    const auto log = taken();
    // The wait is 5 seconds but only 1 is spent: it is slept in one-second steps with the shutdown
    // looked at between them, and neither the rest of the wait nor the other attempts follow.
    EXPECT_EQ(m_slept, std::chrono::seconds(1));
    EXPECT_THAT(log, HasSubstr("INFO: [RemoteConfig] Synchronization aborted during remote fetch"));
    EXPECT_THAT(log, Not(HasSubstr("Failed to synchronize")));

    // The request is not used up by the aborted run: a later call ends before it starts fetching.
    manager->synchronize();
    EXPECT_THAT(taken(), HasSubstr("INFO: [RemoteConfig] Synchronization aborted before start"));
}

TEST_F(ConfRemoteTest, MissingOrBrokenRemoteDocumentChangesNothing)
{
    auto manager = make();
    registerRawEvents(*manager);
    manager->synchronize();
    EXPECT_THAT(taken(), HasSubstr("Failed to synchronize remote settings: Checking remote settings from "
                                   "indexer::ConfRemote failed after 1 attempts: Remote settings document not found"));
    // The document now exists, but its engine member is the array [1,2] instead of an object,
    // which is reported as a different failure and still reaches no callback.
    m_fake.setDocument(kSettingsIndex, "engine", {{"engine", {1, 2}}});
    manager->synchronize();
    EXPECT_THAT(taken(), HasSubstr("Remote settings _source.engine missing or invalid"));
    EXPECT_TRUE(m_applied.empty());
}

// A fresh indexer holds no settings document, nor its index: that is said once,
// then again only once the state has been another (found, another failure).
TEST_F(ConfRemoteTest, AMissingDocumentIsSaidOnceAndAgainOnlyAfterAnotherState)
{
    std::string reason;
    // Holds reason by reference, so later assignments change what it looks for. Both warnings must
    // be present, the one of the last attempt and the final summary.
    const auto saidMissing = [&reason](const std::string& log)
    {
        return log.find("WARNING: [ConfRemote] Checking remote settings from indexer - Attempt 3/3: " + reason)
                   != std::string::npos
               && log.find("WARNING: [RemoteConfig] Failed to synchronize remote settings: Checking remote settings "
                           "from indexer::ConfRemote failed after 3 attempts: " + reason)
                      != std::string::npos;
    };
    for (const bool withIndex : {false, true})
    {
        SCOPED_TRACE(withIndex ? "empty index" : "no index");
        fakeindexer::FakeIndexer fake;
        if (withIndex)
        {
            fake.createIndex(kSettingsIndex);
        }
        reason = withIndex ? "Remote settings document not found"
                           : "Search on index '.kelto-settings' failed with HTTP status 404: index_not_found_exception";
        // A new store for each case: with the value saved by the first case, the second manager
        // would start with true already known and its callback would not run.
        m_store = std::make_shared<testutils::MemoryStore>();
        m_connector = std::make_shared<kiconnector::KIndexerConnector>(
            nlohmann::json {{"hosts", {fake.url()}}, {"flush_interval_seconds", 0}, {"request_timeout_seconds", 5}}
                .dump(),
            100);
        auto manager = make(3, 1);
        registerRawEvents(*manager);

        manager->synchronize();
        auto log = taken();
        EXPECT_TRUE(saidMissing(log)) << log;
        // The first pass waited between its attempts; from here on a sleep would show that the
        // known missing document is being retried.
        m_slept = std::chrono::seconds(0);
        for (int round = 0; round < 3; ++round)
        {
            manager->synchronize();
        }
        EXPECT_EQ(taken(), "");
        EXPECT_EQ(m_slept, std::chrono::seconds(0));

        // Another failure keeps its warnings; the document still missing after it is said again.
        fake.failNext(fakeindexer::Route::Search, 503, 4);
        manager->synchronize();
        log = taken();
        EXPECT_THAT(log, HasSubstr("WARNING: [RemoteConfig] Failed to synchronize remote settings: "));
        EXPECT_FALSE(saidMissing(log)) << log;
        manager->synchronize();
        EXPECT_TRUE(saidMissing(taken()));

        // Found, then lost: said again.
        fake.setDocument(kSettingsIndex, "engine", {{"engine", {{"index_raw_events", true}}}});
        manager->synchronize();
        EXPECT_THAT(taken(), HasSubstr("changes detected and applied"));
        // Only the document goes, the index stays, so the case that began without an index now
        // also reports a missing document instead of the 404.
        fake.removeDocument(kSettingsIndex, "engine");
        reason = "Remote settings document not found";
        manager->synchronize();
        EXPECT_TRUE(saidMissing(taken()));
        manager->synchronize();
        EXPECT_EQ(taken(), "");
    }
    // One true from each of the two cases, applied when the document was found; losing it
    // afterwards called nothing.
    EXPECT_EQ(m_applied, (std::vector<std::string> {"true", "true"}));
}

TEST_F(ConfRemoteTest, AFailedStoreWriteOnlyLogsAndTheValueStaysApplied)
{
    auto manager = make();
    registerRawEvents(*manager);
    publish({{"index_raw_events", true}});
    m_store->failWrites(true);
    manager->synchronize();
    EXPECT_THAT(taken(), HasSubstr("WARNING: [RemoteConfig] Failed to persist remote settings cache: Failed to save "
                                   "remote settings to store: disk full"));
    EXPECT_EQ(m_applied, std::vector<std::string>({"true"}));
    // The manager remembers the value as applied although the store refused it, so the next pass
    // does not run the callback again.
    manager->synchronize();
    EXPECT_EQ(m_applied.size(), 1U);
}

TEST_F(ConfRemoteTest, RegistrationAndStoredDocument)
{
    m_store->upsertDoc(kDocument, json::Json(R"({"index_raw_events":true,"old":3})"));
    auto manager = make();
    EXPECT_EQ(registerRawEvents(*manager).str(), "true");
    EXPECT_THROW(registerRawEvents(*manager), std::invalid_argument);
    // Remembered only from the store: registering it is no error.
    EXPECT_EQ(manager->registerSetting("old", [](const json::Json&) {}, json::Json("0")).str(), "3");
    try
    {
        registerRawEvents(*manager);
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "Remote setting 'index_raw_events' is already registered.");
    }

    // Valid JSON but not an object. The manager above has already loaded its state, so it is the
    // constructor called by make() that meets this document and throws.
    m_store->upsertDoc(kDocument, json::Json("[1]"));
    try
    {
        make();
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Remote settings cache is corrupted (expected JSON object).");
    }
}
} // namespace
