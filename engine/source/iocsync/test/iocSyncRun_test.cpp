// Tests of IOC sync runs: installs, changed hashes only, rebuilds, incomplete downloads,
// readiness, retries, shutdown, status and unsaved state.
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "iocSyncFixture.hpp"

using ::testing::_;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Return;
using ::testing::Throw;
using ioc::sync::SyncStatus;

namespace iocsync::test
{
// Runs whole synchronisations against a mocked gateway and reads the results back through lookups,
// the status list, the log and the stored state. A test changes one input (a published hash, the
// documents, a gateway answer, the store or the clock), calls synchronize() and compares. Tests
// that need installed data call syncOnce() first, so that the next run has something to keep or
// replace. A download fills a temporary database, which must be gone when the run ends, whether it
// succeeded or not.
class IocSyncRunTest : public IocSyncTest
{
protected:
    void SetUp() override
    {
        IocSyncTest::SetUp();
        // Generation 1 gives each type the hash "<type>-1", for example "hash_md5-1"; tests
        // publish "hash_md5-2" to signal new data.
        publishAll(1);
        // Only two types get documents, so one run covers filled and empty databases. The key
        // "AAA" is upper case to make the lower-casing of keys visible in lookups.
        m_documents["hash_md5"] = {{"AAA", R"({"name":"aaa","feed":"one"})"}, {"bbb", R"({"name":"bbb"})"}};
        m_documents["url_full"] = {{"http://x", R"({"name":"http://x"})"}};
    }

    // Synchronises every type once, at generation 1.
    void syncOnce()
    {
        makeSync().synchronize();
        // A fatal assertion leaves only this helper; the calling test carries on after it.
        ASSERT_EQ(status("hash_md5").status, SyncStatus::READY);
        // Cleared so that later log checks match messages of the following runs, not of this one.
        m_log.clear();
    }

    // Compares the complete lists, so both a leftover temporary database such as
    // "iocsync_hash_md5_..." and a lost type database make it false.
    bool onlyTypeDatabasesLeft() const { return registeredDatabases() == typeDatabases(); }
};

TEST_F(IocSyncRunTest, InstallsEveryTypeAndRecordsItsHash)
{
    auto& sync = makeSync();
    sync.synchronize();

    for (const auto& element : sync.getSyncStatus())
    {
        EXPECT_EQ(element.status, SyncStatus::READY) << element.iocType;
        EXPECT_TRUE(element.available) << element.iocType;
        EXPECT_EQ(element.hash, element.iocType + "-1");
        // The fixture's clock starts at this value; a run stamps the time from that clock, not
        // from the system.
        EXPECT_EQ(element.lastSuccessfulUpdate, 1'700'000'000U);
    }
    // Keys are the lower-cased names; values the documents.
    EXPECT_EQ(lookup("ioc_hashes_md5", "aaa"), R"({"name":"aaa","feed":"one"})");
    // The lookup does not fold case itself, so the original spelling finds nothing.
    EXPECT_EQ(lookup("ioc_hashes_md5", "AAA"), "<absent>");
    EXPECT_EQ(lookup("ioc_urls_full", "http://x"), R"({"name":"http://x"})");
    EXPECT_TRUE(onlyTypeDatabasesLeft());
    // Index 3 is hash_md5 because the default list starts with connection, url_full and
    // url_domain.
    EXPECT_EQ(document("iocsync/status/0").getArray()->at(3).str(),
              R"({"ioc_type":"hash_md5","last_data_hash":"hash_md5-1","last_successful_update":1700000000})");
    // Types without documents get their empty database all the same.
    EXPECT_THAT(m_log.text(), HasSubstr("[IOC::Sync] No IOCs found for type 'connection'"));
    // A fresh start made the databases empty: nothing was deleted.
    EXPECT_THAT(m_log.text(),
                HasSubstr("INFO: [IOC::Sync] Database 'ioc_hashes_md5' for IOC type 'hash_md5' was created empty and "
                          "has not been synchronized yet, downloading it"));
    // That message is kept for types that had content before; on a first start it would report a
    // loss that never happened.
    EXPECT_THAT(m_log.text(), Not(HasSubstr("physical deletion")));
}

TEST_F(IocSyncRunTest, DownloadsOnlyWhatChanged)
{
    syncOnce();
    // Taken after the first synchronisation, so the comparisons below count only the writes of
    // this test's own runs.
    const int writes = m_store->syncStateWrites;
    // One hour later the clock reads 1,700,003,600, so a type stamped again by mistake would show
    // the new time.
    m_now += std::chrono::hours(1);
    EXPECT_CALL(*m_gateway, streamIocsByType(_, _, _, _)).Times(0);
    m_sync->synchronize();
    // A run that finds no changed hash does not save the state at all.
    EXPECT_EQ(m_store->syncStateWrites, writes);
    EXPECT_EQ(status("hash_md5").lastSuccessfulUpdate, 1'700'000'000U);
    ::testing::Mock::VerifyAndClearExpectations(m_gateway.get());

    // The hash decides: with an unchanged hash the type is not downloaded, whatever its documents
    // are.
    m_hashes->insert_or_assign("hash_md5", "hash_md5-2");
    m_documents["hash_md5"] = {{"ccc", R"({"name":"ccc"})"}};
    // Without a Times clause this asks for exactly one call. A request for another type would
    // match no expectation and fail the test. The documents still come from the fixture's default
    // action, which clearing the expectations leaves in place.
    EXPECT_CALL(*m_gateway, streamIocsByType(std::string_view("hash_md5"), 1000, _, _));
    m_sync->synchronize();
    // The new data replaces the old whole.
    EXPECT_EQ(lookup("ioc_hashes_md5", "aaa"), "<absent>");
    EXPECT_EQ(lookup("ioc_hashes_md5", "ccc"), R"({"name":"ccc"})");
    EXPECT_EQ(status("hash_md5").hash, "hash_md5-2");
    // Only the changed type gets the new time; url_full, checked next, keeps the time of the first
    // run.
    EXPECT_EQ(status("hash_md5").lastSuccessfulUpdate, 1'700'003'600U);
    EXPECT_EQ(status("url_full").lastSuccessfulUpdate, 1'700'000'000U);
    // One changed type costs one state write for the run.
    EXPECT_EQ(m_store->syncStateWrites, writes + 1);
    EXPECT_TRUE(onlyTypeDatabasesLeft());
}

TEST_F(IocSyncRunTest, RebuildsADatabaseThatWentMissing)
{
    syncOnce();
    // The published hash stays the same, so the lost database alone has to trigger the download.
    m_manager->remove("ioc_hashes_md5");
    m_sync->synchronize();
    EXPECT_THAT(m_log.text(),
                HasSubstr("[IOC::Sync] Database 'ioc_hashes_md5' for IOC type 'hash_md5' has no valid instance "
                          "(physical deletion detected), forcing full resync"));
    EXPECT_THAT(m_log.text(), HasSubstr("[IOC::Sync] Created target database 'ioc_hashes_md5'"));
    EXPECT_EQ(lookup("ioc_hashes_md5", "bbb"), R"({"name":"bbb"})");
    EXPECT_TRUE(status("hash_md5").available);
}

TEST_F(IocSyncRunTest, ADatabaseMadeEmptyAtStartIsDownloadedAgain)
{
    syncOnce();
    // The sync goes first, then the manager it was built with, so that both are rebuilt from the
    // disk and the store below.
    m_sync.reset();
    m_manager.reset();
    // The database's directory is lost while the engine is down.
    const auto databases = document("kvdb-ioc/status/0").getArray();
    // The stored list is needed because the directory to delete comes from each entry's
    // instance_path, not from the database name.
    ASSERT_TRUE(databases);
    for (const auto& entry : *databases)
    {
        if (entry.getString("/name") == "ioc_hashes_md5")
        {
            // remove_all returns the number of removed entries, so 0, a path that did not exist,
            // fails the assertion.
            ASSERT_TRUE(std::filesystem::remove_all(m_scratch / "kvdb" / entry.getString("/instance_path").value()));
        }
    }

    // The start-up makes the missing type database again, empty.
    m_manager = std::make_shared<ioc::kvdb::KVDBManager>(m_scratch / "kvdb", m_store);
    ioc::kvdb::ensureIocDatabases(m_manager, "");
    auto& sync = makeSync();
    // The saved hash "hash_md5-1" still equals the published one. A comparison of hashes alone
    // would call the type up to date, so the empty database has to count as well.
    EXPECT_FALSE(status("hash_md5").available);
    EXPECT_TRUE(status("url_full").available);

    // Until the download succeeds the type stays unavailable.
    ON_CALL(*m_gateway, isConsumerReadyForSync(_)).WillByDefault(Return(false));
    // The skipped run splits the types by what they can serve: hash_md5 has no data and becomes
    // FAILED, while url_full still has its content and stays READY.
    sync.synchronize();
    EXPECT_FALSE(status("hash_md5").available);
    EXPECT_EQ(status("hash_md5").status, SyncStatus::FAILED);
    EXPECT_EQ(status("url_full").status, SyncStatus::READY);

    ON_CALL(*m_gateway, isConsumerReadyForSync(_)).WillByDefault(Return(true));
    EXPECT_CALL(*m_gateway, streamIocsByType(std::string_view("hash_md5"), _, _, _));
    // The two matchers exclude each other, so the order of the expectations does not matter:
    // hash_md5 is fetched once and no other type is.
    EXPECT_CALL(*m_gateway, streamIocsByType(Not(std::string_view("hash_md5")), _, _, _)).Times(0);
    sync.synchronize();
    // It had content once: this one was lost.
    EXPECT_THAT(m_log.text(), HasSubstr("has no valid instance (physical deletion detected)"));
    EXPECT_EQ(lookup("ioc_hashes_md5", "bbb"), R"({"name":"bbb"})");
    EXPECT_TRUE(status("hash_md5").available);
    EXPECT_EQ(status("hash_md5").status, SyncStatus::READY);
    EXPECT_TRUE(onlyTypeDatabasesLeft());
}

TEST_F(IocSyncRunTest, AccumulatesValuesOfOneKey)
{
    // All three names lower-case to "dup". The first value is stored as it is, the second turns
    // the entry into an array, and [3] is appended as one element instead of being spread, which
    // gives [{"n":1},{"n":2},[3]].
    m_documents["hash_md5"] = {{"Dup", R"({"n":1})"}, {"dUP", R"({"n":2})"}, {"dup", R"([3])"}};
    makeSync().synchronize();
    EXPECT_EQ(lookup("ioc_hashes_md5", "dup"), R"([{"n":1},{"n":2},[3]])");
}

TEST_F(IocSyncRunTest, NeverInstallsAnIncompleteDownload)
{
    syncOnce();
    m_hashes->insert_or_assign("hash_md5", "hash_md5-2");
    // One document the gateway delivers cannot be stored: it is not JSON.
    m_documents["hash_md5"] = {{"new1", R"({"name":"new1"})"}, {"broken", "{not json"}, {"new2", R"({})"}};
    // The download goes to a temporary database first, so a document that fails halfway never
    // touches the one in service.
    m_sync->synchronize();

    EXPECT_THAT(m_log.text(), HasSubstr("[IOC::Sync] Failed to download IOCs for type 'hash_md5': Failed to download "
                                        "IOCs to database 'iocsync_hash_md5_"));
    // One failure does not end the counting: the total covers all three delivered documents, and
    // only the first error text is reported.
    EXPECT_THAT(m_log.text(), HasSubstr("1 of 3 IOC documents of type 'hash_md5' were not stored, first error: "));
    EXPECT_EQ(lookup("ioc_hashes_md5", "aaa"), R"({"name":"aaa","feed":"one"})");
    EXPECT_EQ(lookup("ioc_hashes_md5", "new1"), "<absent>");
    EXPECT_EQ(status("hash_md5").status, SyncStatus::FAILED);
    // Keeping the old hash is what makes the retry work: "hash_md5-1" still differs from the
    // published "hash_md5-2", so the next run downloads again.
    EXPECT_EQ(status("hash_md5").hash, "hash_md5-1");
    EXPECT_TRUE(onlyTypeDatabasesLeft());

    // So the next run tries again.
    m_documents["hash_md5"] = {{"new1", R"({"name":"new1"})"}};
    m_sync->synchronize();
    EXPECT_EQ(lookup("ioc_hashes_md5", "new1"), R"({"name":"new1"})");
    EXPECT_EQ(status("hash_md5").hash, "hash_md5-2");
}

TEST_F(IocSyncRunTest, RollsBackWhenTheDownloadDoesNotFinish)
{
    // The field answer produces the result of the stream call after one document was delivered: it
    // throws, or returns an empty optional when the consumer stopped being ready.
    struct Case
    {
        std::string name;
        std::function<std::optional<kiconnector::BatchCount>()> answer;
        std::string logged;
        bool synchronisedBefore;
        SyncStatus status;
    };
    // An exception marks the type FAILED even though old data is still served. A consumer that is
    // not ready is no error, so the status then depends on the past: READY after an earlier
    // synchronisation, FAILED without one.
    const std::vector<Case> cases {
        {"indexer failure",
         [] () -> std::optional<kiconnector::BatchCount> {
             throw std::runtime_error(R"(Search failed, Response: {"error":{"type":"search_phase_execution_exception","reason":"all shards failed"}})");
         },
         "Failed to download IOCs to database 'iocsync_hash_md5_",
         true, SyncStatus::FAILED},
        {"consumer went not ready", [] { return std::optional<kiconnector::BatchCount> {}; },
         "[IOC::Sync] IOC consumer is not ready for type 'hash_md5', skipping", true, SyncStatus::READY},
        {"consumer went not ready on a first sync", [] { return std::optional<kiconnector::BatchCount> {}; },
         "[IOC::Sync] IOC consumer is not ready for type 'hash_md5', skipping", false, SyncStatus::FAILED},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Starts each case afresh; the last case relies on no earlier synchronisation being left
        // over.
        restart();
        if (test.synchronisedBefore)
        {
            syncOnce();
            // Without a new hash the second run would have nothing to download and would never
            // reach the answer under test.
            m_hashes->insert_or_assign("hash_md5", "hash_md5-2");
        }
        else
        {
            makeSync();
        }
        // Set after syncOnce(), so the first synchronisation still gets the fixture's documents.
        // One document is delivered before the answer, so there is partial data to throw away.
        ON_CALL(*m_gateway, streamIocsByType(std::string_view("hash_md5"), _, _, _))
            .WillByDefault([&](auto, auto, const auto& onIoc, auto)
                      {
                          onIoc("partial", R"({"name":"partial"})");
                          return test.answer();
                      });
        m_sync->synchronize();
        EXPECT_THAT(m_log.text(), HasSubstr(test.logged));
        EXPECT_EQ(status("hash_md5").status, test.status);
        EXPECT_EQ(lookup("ioc_hashes_md5", "partial"), "<absent>");
        EXPECT_TRUE(onlyTypeDatabasesLeft());
        if (test.synchronisedBefore)
        {
            // The old content is still there, so the rollback dropped only the temporary database.
            EXPECT_EQ(lookup("ioc_hashes_md5", "bbb"), R"({"name":"bbb"})");
        }
    }
}

TEST_F(IocSyncRunTest, SkipsTypesTheIndexerHasNoHashFor)
{
    syncOnce();
    m_hashes->erase("hash_md5");
    m_hashes->erase("url_full");
    // Removing and adding url_full again gives it a fresh entry without a recorded hash, while
    // hash_md5 keeps "hash_md5-1". The same skip therefore ends in two different statuses.
    m_sync->removeIOCTypeFromSync("url_full");
    m_sync->addIOCTypeToSync("url_full");
    m_sync->synchronize();
    EXPECT_THAT(m_log.text(), HasSubstr("[IOC::Sync] Hash not found for IOC type 'hash_md5', skipping"));
    // Synchronised before: still served; never synchronised: failed.
    EXPECT_EQ(status("hash_md5").status, SyncStatus::READY);
    EXPECT_TRUE(status("hash_md5").available);
    EXPECT_EQ(status("url_full").status, SyncStatus::FAILED);
}

TEST_F(IocSyncRunTest, SkipsTheRunWhileTheIndexerIsNotReady)
{
    struct Case
    {
        std::string name;
        std::function<void(MockGateway&)> arrange;
        std::string logged;
    };
    // Each condition stops the run before any type is handled, and each has its own log message.
    const std::vector<Case> cases {
        {"consumer not ready", [](auto& g) { ON_CALL(g, isConsumerReadyForSync(_)).WillByDefault(Return(false)); },
         "[IOC::Sync] IOC synchronization skipped because kelto-indexer consumer for IOCs is not ready for sync "
         "(might be updating or no data yet)"},
        {"no data index", [](auto& g) { ON_CALL(g, iocDataIndexExists()).WillByDefault(Return(false)); },
         "[IOC::Sync] Remote IOC data index does not exist; skipping sync cycle"},
        {"no hashes",
         [](auto& g)
         {
             // The optional itself is empty here, which skips the whole run. A map that only lacks
             // one type skips just that type.
             ON_CALL(g, getIocTypeHashes(_))
                 .WillByDefault(Return(std::optional<std::map<std::string, std::string>> {}));
         },
         "[IOC::Sync] IOC synchronization skipped because the IOC consumer is not ready (data/hash is being updated "
         "in the indexer)"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        restart();
        syncOnce();
        // A type that was never synchronised, to show that a skipped run marks it FAILED while
        // types with data stay READY.
        m_sync->addIOCTypeToSync("hash_extra");
        // Applied after syncOnce(), which needs a ready indexer.
        test.arrange(*m_gateway);
        EXPECT_CALL(*m_gateway, streamIocsByType(_, _, _, _)).Times(0);
        m_sync->synchronize();
        EXPECT_THAT(m_log.text(), HasSubstr(test.logged));
        EXPECT_EQ(status("hash_md5").status, SyncStatus::READY);
        EXPECT_EQ(status("hash_extra").status, SyncStatus::FAILED);
    }
}

TEST_F(IocSyncRunTest, RetriesIndexerRequestsWithOneSecondWaits)
{
    struct Case
    {
        std::size_t attempts;
        std::size_t interval;
        int failures;
        std::chrono::seconds slept;
        bool completes;
    };
    // Waits fall between attempts, not after the last one. Three attempts with two failures wait 5
    // + 5 = 10 seconds and succeed; a third failure adds no wait and ends the run. Zero attempts
    // count as one, so nothing is slept, and an interval of zero still waits one second.
    const std::vector<Case> cases {
        {3, 5, 2, std::chrono::seconds(10), true},
        {3, 5, 3, std::chrono::seconds(10), false},
        {0, 0, 1, std::chrono::seconds(0), false},
        {2, 0, 1, std::chrono::seconds(1), true},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(::testing::Message() << test.attempts << " attempts, " << test.failures << " failures");
        restart();
        auto& sync = makeSync(test.attempts, test.interval);
        // A copy, because the mock counts it down. With 2 it throws twice, then returns true on
        // the third call.
        int failures = test.failures;
        ON_CALL(*m_gateway, iocDataIndexExists())
            .WillByDefault(
                [&]
                {
                    if (failures-- > 0)
                    {
                        throw std::runtime_error("connection refused");
                    }
                    return true;
                });
        sync.synchronize();
        // Total of all waits in this case; the exact match also catches a wait after the final
        // attempt.
        EXPECT_EQ(m_slept, test.slept);
        // The same lower bound of one attempt that the log shows: "1/1" for the case with zero.
        const auto attempts = std::max<std::size_t>(test.attempts, 1);
        const auto label = std::string("[IOC::Sync] Check if IOC data index exists in kelto-indexer - Attempt ");
        EXPECT_THAT(m_log.text(), HasSubstr(label + "1/" + std::to_string(attempts) + ": connection refused"));
        if (test.completes)
        {
            EXPECT_EQ(status("hash_md5").status, SyncStatus::READY);
            EXPECT_TRUE(status("hash_md5").available);
        }
        else
        {
            EXPECT_THAT(m_log.text(),
                        HasSubstr("[IOC::Sync] Synchronization cycle failed: Check if IOC data index "
                                  "exists in kelto-indexer::IOC::Sync failed after " +
                                  std::to_string(attempts) + " attempts: connection refused"));
            EXPECT_EQ(status("hash_md5").status, SyncStatus::FAILED);
        }
    }
}

TEST_F(IocSyncRunTest, ShutdownEndsARetryWaitAndLaterRuns)
{
    auto& sync = makeSync();
    // Fails on every call, so only the shutdown can end the run before the attempts are used up.
    ON_CALL(*m_gateway, getIocTypeHashes(_)).WillByDefault(Throw(std::runtime_error("timeout")));
    // Asks for the shutdown from inside the first sleep, which is when a retry wait has to notice
    // it.
    m_onSleep = [&] { sync.requestShutdown(); };
    sync.synchronize();

    // One sleep and no more: the rest of the interval and the remaining attempts are dropped.
    EXPECT_EQ(m_slept, std::chrono::seconds(1));
    EXPECT_THAT(m_log.text(), HasSubstr("[IOC::Sync] Synchronization aborted during remote operation"));
    EXPECT_THAT(m_log.text(), Not(HasSubstr("Synchronization cycle failed")));
    // Aborted, not failed.
    EXPECT_EQ(status("hash_md5").status, SyncStatus::READY);

    // The request is not reset by the aborted run, so a later run must end before it asks the
    // gateway anything.
    EXPECT_CALL(*m_gateway, isConsumerReadyForSync(_)).Times(0);
    sync.synchronize();
    EXPECT_THAT(m_log.text(), HasSubstr("[IOC::Sync] Synchronization aborted before start"));
}

TEST_F(IocSyncRunTest, ShowsTheTypeBeingUpdatedWithoutWaiting)
{
    auto& sync = makeSync();
    std::vector<SyncStatus> seen;
    // The read happens in the middle of the download and is joined there. If reading the status
    // needed a lock that the run holds while downloading, the join would never return.
    ON_CALL(*m_gateway, streamIocsByType(std::string_view("url_full"), _, _, _))
        .WillByDefault(
            [&](auto, auto, const auto&, auto)
            {
                // Another thread's read of the status while the download runs.
                std::thread([&] { seen = {status("connection").status, status("url_full").status}; }).join();
                // Comes during the download of url_full: that type is still finished and
                // installed, but url_domain, next in the list, is not started.
                sync.requestShutdown();
                // A zero count inside the optional means a finished download without documents; an
                // empty optional would mean a consumer that is not ready.
                return kiconnector::BatchCount {};
            });
    sync.synchronize();
    EXPECT_EQ(seen, (std::vector<SyncStatus> {SyncStatus::READY, SyncStatus::UPDATING}));
    // The shutdown stops the run before the next type.
    EXPECT_THAT(m_log.text(), HasSubstr("[IOC::Sync] Synchronization aborted during IOC type iteration"));
    EXPECT_TRUE(status("url_full").available);
    EXPECT_FALSE(status("url_domain").available);
}

TEST_F(IocSyncRunTest, FailsTheRunWhenAComponentIsGone)
{
    auto& sync = makeSync();
    // The sync does not keep the gateway alive: once the fixture drops it, the run finds it gone
    // and fails.
    m_gateway.reset();
    sync.synchronize();
    EXPECT_THAT(m_log.text(),
                HasSubstr("[IOC::Sync] Synchronization cycle failed: IndexerConnector resource is not available"));
    EXPECT_EQ(status("hash_md5").status, SyncStatus::FAILED);

    // Now both components are gone and the manager is the one reported, so it is looked up before
    // the gateway.
    m_manager.reset();
    sync.synchronize();
    EXPECT_THAT(m_log.text(),
                HasSubstr("[IOC::Sync] Synchronization cycle failed: KVDBIOCManager resource is not available"));
}

TEST_F(IocSyncRunTest, AFailingRunWaitsForAListChange)
{
    auto& sync = makeSync();
    // The run fails before it reaches the list; its recovery still changes the list.
    m_manager.reset();
    // inChange tells the test that the list change has reached its save; runEnded tells the hook
    // that the run has returned.
    std::promise<void> inChange;
    std::promise<void> runEnded;
    auto ended = runEnded.get_future();
    bool runEndedDuringChange = false;
    // Runs inside the state write of the added type and holds that change open for up to 300 ms. A
    // run that did not wait for the change would end in that time and set the flag. A second state
    // write would call set_value() again and throw, so the failing run must not save.
    m_store->onSyncStateWrite = [&]
    {
        inChange.set_value();
        runEndedDuringChange = ended.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    };
    std::thread changer([&] { sync.addIOCTypeToSync("extra"); });
    // Starts the run only once the change is under way; otherwise it could finish before the
    // change began.
    inChange.get_future().wait();
    sync.synchronize();
    runEnded.set_value();
    // Joined before the flag is read, since the other thread writes it.
    changer.join();
    EXPECT_FALSE(runEndedDuringChange);
    // The recovery ran after the change, so it saw the new type and marked it too.
    EXPECT_EQ(status("extra").status, SyncStatus::FAILED);
}

TEST_F(IocSyncRunTest, KeepsRunningWhenTheStateCannotBeSaved)
{
    auto& sync = makeSync();
    // Set only after makeSync(), because a first start saves the default list and throws if it
    // cannot.
    m_store->failWrites = true;
    sync.synchronize();
    EXPECT_THAT(m_log.text(), HasSubstr("[IOC::Sync] Failed to save sync state to store: Failed to save iocsync state "
                                        "to store: disk full"));
    // The new hash holds in memory although the store refused it, so the installed data counts as
    // current.
    EXPECT_EQ(status("hash_md5").hash, "hash_md5-1");
    EXPECT_EQ(status("hash_md5").status, SyncStatus::READY);
}
} // namespace iocsync::test
