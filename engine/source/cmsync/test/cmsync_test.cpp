// Tests of the content synchroniser: deployments, hot swaps, disabled policies, refusals,
// restarts, lost saves, shutdown and status reads.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmsyncFixture.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace cmtest
{
namespace
{
// Builds one entry of the stored state in the form the tests compare against. The comparison
// covers the whole document, so a key too many or too few fails it just as a wrong value does.
json::Json row(const std::string& space, const std::string& ns, bool withConsumer, int64_t last, bool enabled,
               bool disabledByPolicy)
{
    json::Json object;
    object.setObject();
    object.setString(space, "/origin_space");
    object.setString(ns, "/namespace_id");
    // Without a consumer the key is left out altogether. An empty string in its place would not
    // compare equal to the stored row.
    if (withConsumer)
    {
        object.setString(kConsumer, "/consumer_id");
    }
    object.setInt64(last, "/last_successful_update");
    object.setBool(enabled, "/enabled");
    object.setBool(disabledByPolicy, "/disabled_by_policy");
    return object;
}

json::Json rows(std::initializer_list<json::Json> objects)
{
    // Entries are compared by position, so callers list them in the order in which the
    // synchroniser holds its spaces.
    json::Json array;
    array.setArray();
    for (const auto& object : objects)
    {
        array.appendJson(object);
    }
    return array;
}
} // namespace

TEST_F(CMSyncTest, FirstStartStoresTheDefaultSpaces)
{
    // No run follows, so the two rows checked next were written by construction alone.
    makeSync();
    EXPECT_EQ(storedState(), rows({row("standard", "dummy_ns_id", true, 0, false, false),
                                   row("custom", "dummy_ns_id", false, 0, false, false)}));
    // READY only says that no run is under way or has failed. A space that was never deployed is
    // READY too, with available false and an empty hash.
    const auto standard = status("standard");
    EXPECT_FALSE(standard.available);
    EXPECT_EQ(standard.status, base::SyncStatus::READY);
    EXPECT_EQ(standard.hash, "");
}

TEST_F(CMSyncTest, FirstRunDeploysAtTheLowestFreePriority)
{
    // Priorities 1, 2 and 5 are taken, so the search from 1 upwards must settle in the gap at 3,
    // not after the highest one at 6.
    addOtherRoutes({1, 2, 5});
    publish("standard", "h1");
    auto& sync = makeSync();

    // "custom" is not published, so a space is still without a route.
    EXPECT_TRUE(sync.synchronize());
    const auto deployed = route("cmsync_standard");
    ASSERT_TRUE(deployed);
    EXPECT_EQ(deployed->priority, 3U);
    EXPECT_EQ(deployed->hash, "h1");
    EXPECT_EQ(deployed->state, router::State::ENABLED);
    // The suffix differs from run to run, so the id is read from the route once and reused in
    // every later check of this test.
    const auto ns = deployed->namespaceId.toStr();
    EXPECT_THAT(ns, ::testing::MatchesRegex("cmsync_standard_[0-9a-f]{4}"));
    EXPECT_EQ(namespaces(), (std::vector<std::string> {ns, "other"}));
    // Downloaded as published, imported without validation.
    const auto stored = [&](cm::store::ResourceType type) { return m_crud->listResources(deployed->namespaceId, type); };
    EXPECT_TRUE(stored(cm::store::ResourceType::KVDB).empty());
    EXPECT_EQ(stored(cm::store::ResourceType::DECODER),
              (std::vector<std::pair<std::string, std::string>> {{"standard-dec", "decoder/standard/0"}}));
    EXPECT_TRUE(stored(cm::store::ResourceType::FILTER).empty());
    EXPECT_EQ(stored(cm::store::ResourceType::INTEGRATION).size(), 1U);
    EXPECT_EQ(m_validator->calls.load(), 0);
    EXPECT_EQ(m_cmstore->getNSReader(deployed->namespaceId)->getPolicy().getOriginSpace(), "standard");

    const auto standard = status("standard");
    EXPECT_TRUE(standard.available);
    EXPECT_TRUE(standard.enabled);
    EXPECT_EQ(standard.status, base::SyncStatus::READY);
    EXPECT_EQ(standard.hash, "h1");
    EXPECT_EQ(standard.lastSuccessfulUpdate, 1'700'000'000U);
    EXPECT_EQ(storedState(), rows({row("standard", ns, true, 1'700'000'000, true, false),
                                   row("custom", "dummy_ns_id", false, 0, false, false)}));
    const auto log = taken();
    EXPECT_THAT(log, HasSubstr("INFO: [CM::Sync] Successfully synchronized space 'standard'"));
    EXPECT_THAT(log, HasSubstr("INFO: [CM::Sync] Space 'custom' is not published in kelto-indexer yet"));

    // Nothing changed: no new namespace; an unpublished space logs at debug from now on.
    EXPECT_TRUE(sync.synchronize());
    // A second import would have drawn a new id, so an equal id shows that the unchanged hash "h1"
    // stopped the run before any deployment.
    EXPECT_EQ(route("cmsync_standard")->namespaceId.toStr(), ns);
    EXPECT_THAT(taken(), HasSubstr("DEBUG: [CM::Sync] Space 'custom' still does not exist in kelto-indexer"));
}

TEST_F(CMSyncTest, AHashChangeHotSwapsAndDeletesTheOldNamespace)
{
    publish("standard", "h1");
    auto& sync = makeSync();
    // "custom" is never published here and would keep synchronize() returning true. With it gone,
    // false means that the remaining space needs no further run.
    sync.removeSpaceFromSync("custom");
    EXPECT_FALSE(sync.synchronize());
    // The id is copied out before the swap, because the route entry carries the new id afterwards.
    const auto first = route("cmsync_standard")->namespaceId;

    publish("standard", "h2");
    EXPECT_FALSE(sync.synchronize());
    const auto swapped = route("cmsync_standard");
    EXPECT_NE(swapped->namespaceId, first);
    EXPECT_EQ(swapped->hash, "h2");
    // The swap keeps the route's place: no other routes exist, so the first deployment took 1 and
    // the new namespace is served at 1 as well.
    EXPECT_EQ(swapped->priority, 1U);
    // The exact list matters: one leftover namespace per content update would pile up in the
    // store.
    EXPECT_EQ(namespaces(), (std::vector<std::string> {swapped->namespaceId.toStr()}));
    EXPECT_EQ(status("standard").hash, "h2");
}

TEST_F(CMSyncTest, ADisabledPolicyRemovesRouteAndNamespace)
{
    publish("standard", "h1");
    auto& sync = makeSync();
    sync.removeSpaceFromSync("custom");
    sync.synchronize();
    ASSERT_TRUE(route("cmsync_standard"));

    // The hash stays "h1" and only the enabled flag changes, so a run must look at the flag even
    // when the hash says that nothing is new.
    publish("standard", "h1", false);
    // The space has no route after this run, yet the result is false: a space disabled by its
    // policy does not count as one still waiting for content.
    EXPECT_FALSE(sync.synchronize());
    EXPECT_FALSE(route("cmsync_standard"));
    EXPECT_TRUE(namespaces().empty());
    // The row goes back to the placeholder namespace but keeps its consumer and the time of its
    // last update.
    EXPECT_EQ(storedState(), rows({row("standard", "dummy_ns_id", true, 1'700'000'000, false, true)}));
    const auto standard = status("standard");
    EXPECT_FALSE(standard.available);
    EXPECT_FALSE(standard.enabled);
    EXPECT_EQ(standard.status, base::SyncStatus::READY);
}

TEST_F(CMSyncTest, ARouteThatCannotBeDeletedKeepsItsNamespace)
{
    publish("standard", "h1");
    auto& sync = makeSync();
    sync.removeSpaceFromSync("custom");
    sync.synchronize();
    const auto ns = route("cmsync_standard")->namespaceId.toStr();

    publish("standard", "h1", false);
    // The route has to go before its namespace. When the router refuses, the namespace must stay,
    // since the route left in place still serves from it.
    m_router->refuseDelete = true;
    sync.synchronize();
    EXPECT_THAT(taken(), HasSubstr("WARNING: [CM::Sync] Failed to delete route 'cmsync_standard' for space 'standard': "
                                   "route busy"));
    EXPECT_TRUE(route("cmsync_standard"));
    EXPECT_EQ(namespaces(), (std::vector<std::string> {ns}));
    // The real id stays in the stored state while the policy is already marked as disabled, so the
    // unfinished removal is still on record.
    EXPECT_EQ(storedState().getString("/0/namespace_id"), ns);
    EXPECT_EQ(storedState().getBool("/0/disabled_by_policy"), true);

    // The next run tries again.
    m_router->refuseDelete = false;
    // Nothing was published in between, so the removal is repeated because it is unfinished, not
    // because the content changed.
    sync.synchronize();
    EXPECT_FALSE(route("cmsync_standard"));
    EXPECT_TRUE(namespaces().empty());
}

TEST_F(CMSyncTest, AConsumerNotReadySkipsTheSpace)
{
    publish("standard", "h1");
    setConsumer("updating", 5);
    auto& sync = makeSync();
    // Counted after construction, so that only the reads of the run itself can change the number.
    const auto policyReads = m_fake.calls(fakeindexer::Route::PitCreate);
    // The skipped space still has no route, hence true. Being skipped is not a failure either, so
    // its status stays READY.
    EXPECT_TRUE(sync.synchronize());
    EXPECT_EQ(m_fake.calls(fakeindexer::Route::PitCreate), policyReads);
    EXPECT_FALSE(route("cmsync_standard"));
    EXPECT_EQ(status("standard").status, base::SyncStatus::READY);
    EXPECT_THAT(taken(), HasSubstr("INFO: [CM::Sync] Synchronization skipped for space 'standard' because "
                                   "kelto-indexer consumer 'cti:catalog:consumer:ruleset' is not ready for sync"));
}

TEST_F(CMSyncTest, NoFreePriorityFailsTheSpaceAndDeletesTheNewNamespace)
{
    // Fills 1 to 1000 without a gap, which leaves the search for a free priority nothing to
    // return.
    std::vector<std::size_t> all(1000);
    std::iota(all.begin(), all.end(), 1);
    addOtherRoutes(all);
    publish("standard", "h1");
    auto& sync = makeSync();

    EXPECT_TRUE(sync.synchronize());
    EXPECT_THAT(taken(), HasSubstr("ERROR: [CM::Sync] Failed to sync namespace in route for space 'standard': No "
                                   "available priority for new route"));
    EXPECT_EQ(status("standard").status, base::SyncStatus::FAILED);
    // The priority is looked for only after the import, so the failure has to take the freshly
    // imported namespace away again. Otherwise each failed run would leave one more behind.
    EXPECT_EQ(namespaces(), (std::vector<std::string> {"other"}));
    // The stored id changes only on success; here it must not name the namespace that was just
    // deleted.
    EXPECT_EQ(storedState().getString("/0/namespace_id"), "dummy_ns_id");
}

TEST_F(CMSyncTest, ShutdownDuringARetryWaitEndsTheRunWithinASecond)
{
    publish("standard", "h1");
    auto& sync = makeSync(3, 30, true);
    m_fake.failNext(fakeindexer::Route::Search, 503, 3);
    std::thread stopper(
        [&]
        {
            // The delay lets the run reach its first retry wait before the request arrives. The
            // log line with "attempt 1" confirms that it was caught there.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sync.requestShutdown();
        });
    const auto start = std::chrono::steady_clock::now();
    // The space has no route, but a run ended by shutdown returns false all the same.
    EXPECT_FALSE(sync.synchronize());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Joined before the checks, since destroying a thread that is still joinable ends the whole
    // process.
    stopper.join();
    // The request comes after about 200 ms and may take up to a second to be noticed, which leaves
    // roughly 300 ms of slack for a slow machine.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
    const auto log = taken();
    EXPECT_THAT(log, HasSubstr("INFO: [CM::Sync] Synchronization aborted for space 'standard' by the shutdown: Check "
                               "'standard' space in kelto-indexer::CMSync aborted during retry wait (attempt 1)"));
    EXPECT_THAT(log, HasSubstr("INFO: [CM::Sync] Synchronization aborted during namespace iteration"));
    EXPECT_EQ(status("standard").status, base::SyncStatus::FAILED);
}

TEST_F(CMSyncTest, ARestartRebuildsAvailabilityAndHashFromTheRoutes)
{
    publish("standard", "h1");
    makeSync().synchronize();
    const auto ns = route("cmsync_standard")->namespaceId.toStr();

    // A second synchroniser over the same store and router stands for the restart. No run follows,
    // so all that status() reports was rebuilt during construction.
    makeSync();
    const auto standard = status("standard");
    EXPECT_TRUE(standard.available);
    // The stored rows have no hash field, so this value can only come from the route.
    EXPECT_EQ(standard.hash, "h1");
    EXPECT_TRUE(standard.enabled);
    EXPECT_EQ(standard.lastSuccessfulUpdate, 1'700'000'000U);
    EXPECT_FALSE(status("custom").available);

    // A route deleted behind its back shows unavailable on the next start.
    ASSERT_EQ(m_orchestrator->deleteEntry("cmsync_standard"), std::nullopt);
    makeSync();
    EXPECT_FALSE(status("standard").available);
    EXPECT_EQ(status("standard").hash, "");
    // Start-up corrects what is reported, not what is stored: the row keeps the id of the
    // namespace although its route is gone.
    EXPECT_EQ(storedState().getString("/0/namespace_id"), ns);
}

TEST_F(CMSyncTest, AFailingStateStoreOnlyLogs)
{
    publish("standard", "h1");
    auto& sync = makeSync();
    // Writes start to fail only after construction has saved the first state, which is why the
    // store still holds the placeholder at the end.
    m_syncStore->failWrites(true);
    sync.synchronize();
    EXPECT_THAT(taken(), HasSubstr("WARNING: [CM::Sync] Failed to dump sync state to store: Failed to dump cmsync "
                                   "state to store: disk full"));
    // The deployment stands and is reported from memory; a failed save does not undo it or make
    // the run throw.
    EXPECT_TRUE(status("standard").available);
    EXPECT_EQ(storedState().getString("/0/namespace_id"), "dummy_ns_id");
}

TEST_F(CMSyncTest, AfterALostSaveTheHotSwapRetiresTheNamespaceTheRouteServed)
{
    publish("standard", "h1");
    m_syncStore->failWrites(false);
    makeSync();
    // The run below deploys a namespace whose id never reaches the store, as if the process had
    // ended before saving.
    m_syncStore->failWrites(true);
    m_sync->synchronize();
    const auto served = route("cmsync_standard")->namespaceId;
    m_syncStore->failWrites(false);

    // The stored id is still the placeholder, yet the served namespace goes.
    auto& restarted = makeSync();
    publish("standard", "h2");
    restarted.synchronize();
    const auto now = route("cmsync_standard")->namespaceId;
    EXPECT_NE(now, served);
    // Going by the stored placeholder would leave the served namespace behind, so the list would
    // hold two ids. The swap has to take the old id from the route.
    EXPECT_EQ(namespaces(), (std::vector<std::string> {now.toStr()}));
}

TEST_F(CMSyncTest, ANamespaceThatCouldNotBeDeletedIsRetriedByTheNextRun)
{
    publish("standard", "h1");
    auto& sync = makeSync();
    sync.synchronize();
    const auto old = route("cmsync_standard")->namespaceId;

    // A view still held elsewhere makes the store refuse the deletion.
    auto held = m_cmstore->getNSReader(old);
    publish("standard", "h2");
    // The swap itself succeeds and the route already serves "h2"; only the clean-up of the old
    // namespace is left over, so two namespaces exist for now.
    sync.synchronize();
    EXPECT_THAT(taken(), HasSubstr("WARNING: [CM::Sync] Failed to delete old namespace '" + old.toStr() + "'"));
    EXPECT_EQ(namespaces().size(), 2U);

    held.reset();
    // The hash is unchanged in this run, so clearing leftovers must not depend on another swap
    // taking place.
    sync.synchronize();
    EXPECT_EQ(namespaces(), (std::vector<std::string> {route("cmsync_standard")->namespaceId.toStr()}));
}

TEST_F(CMSyncTest, DrawingNamespaceIdsStopsWhenNoneIsFree)
{
    // Every drawn id is taken.
    class FullCrud : public ForwardingCrud
    {
    public:
        using ForwardingCrud::ForwardingCrud;
        bool existsNamespace(const cm::store::NamespaceId& id) const override
        {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            // Ids of other spaces get the real answer.
            return id.toStr().rfind("cmsync_standard_", 0) == 0 || ForwardingCrud::existsNamespace(id);
        }
    };
    // Has to be replaced before makeSync(), so that the synchroniser is built over it.
    m_crudService = std::make_shared<FullCrud>(m_crud);
    publish("standard", "h1");
    // That this call returns at all is part of the test: an unlimited draw would loop forever
    // here.
    makeSync().synchronize();
    EXPECT_THAT(taken(), HasSubstr("WARNING: [CM::Sync] Failed to synchronize namespace for space 'standard': No free "
                                   "namespace id for space 'standard'"));
    EXPECT_EQ(status("standard").status, base::SyncStatus::FAILED);
}

TEST_F(CMSyncTest, RegistryOperations)
{
    auto& sync = makeSync();
    sync.addSpaceToSync("extra");
    EXPECT_THROW(sync.addSpaceToSync("extra"), std::runtime_error);
    // The list is standard, custom, extra at this point. Moving the last entry into the first slot
    // gives extra, custom, so removal does not keep the order.
    sync.removeSpaceFromSync("standard");
    // The last entry takes the removed one's place.
    EXPECT_EQ(storedState(), rows({row("extra", "dummy_ns_id", false, 0, false, false),
                                   row("custom", "dummy_ns_id", false, 0, false, false)}));
    try
    {
        sync.removeSpaceFromSync("standard");
        // FAIL() returns from the test instead of throwing, so the handler below sees only what
        // removeSpaceFromSync() threw.
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Space 'standard' is not in the sync list");
    }
}

TEST_F(CMSyncTest, StoredStateLoading)
{
    struct Case
    {
        const char* stored;
        // Either "0 spaces", the document as it is saved again, or the message of the exception
        // that refused it.
        std::string outcome;
    };
    // An empty array is a valid state and does not bring the default spaces back. In the second
    // case the empty consumer is dropped, the missing flags become false, and 4294967296, which is
    // 2^32 and one more than 32 unsigned bits can hold, becomes 0.
    const std::vector<Case> cases {
        {R"([])", "0 spaces"},
        {R"([{"origin_space":"s","namespace_id":"n","consumer_id":"","last_successful_update":4294967296}])",
         R"([{"origin_space":"s","namespace_id":"n","last_successful_update":0,"enabled":false,"disabled_by_policy":false}])"},
        {R"({"a":1})", "CMSync::loadStateFromStore: Invalid cmsync state document: missing array config"},
        {R"([{"namespace_id":"n"}])", "NsSyncState::fromJson: Missing/empty origin_space field"},
        {R"([{"origin_space":"s"}])", "NsSyncState::fromJson: Missing namespace_id field"},
        {R"([{"origin_space":"s","namespace_id":"a b"}])", "Invalid namespace ID: a b"},
    };
    for (const auto& test : cases)
    {
        // Written before makeSync(), because the state is loaded, and refused, during
        // construction.
        m_syncStore->upsertDoc("cmsync/status/0", json::Json(test.stored));
        std::string outcome;
        try
        {
            auto& sync = makeSync();
            if (sync.getSpacesStatus().empty())
            {
                outcome = "0 spaces";
            }
            else
            {
                // Adding and removing a space forces a save without changing the list, so the
                // stored text shows how the loaded values are written back. "z" is the last entry,
                // so its removal moves no other.
                sync.addSpaceToSync("z");
                sync.removeSpaceFromSync("z");
                outcome = storedState().str();
            }
        }
        catch (const std::runtime_error& e)
        {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, test.outcome) << test.stored;
    }
}

TEST_F(CMSyncTest, StatusReadsDoNotWaitForARun)
{
    publish("standard", "h1");
    auto& sync = makeSync(3, 30);
    m_fake.failNext(fakeindexer::Route::Search, 503, 2);
    std::vector<cm::sync::SpaceStatus> seen;
    // Read from another thread while the run holds its lock in a retry wait.
    m_onSleep = [&]
    {
        // Two failures can mean two waits; one read is enough.
        if (seen.empty())
        {
            std::thread reader([&] { seen = sync.getSpacesStatus(); });
            // The join happens inside the wait, so the run cannot go on until the read is done. If
            // the read needed the run's lock, both would wait for each other and the test would
            // hang.
            reader.join();
        }
    };
    sync.synchronize();
    // The two default spaces. An empty list would mean that the run never reached a wait.
    EXPECT_EQ(seen.size(), 2U);
}
} // namespace cmtest
