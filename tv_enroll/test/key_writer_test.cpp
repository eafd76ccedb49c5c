// Tests of the key writer against a fake database daemon: dumps of queued changes,
// idle closes, journaled failed inserts, retry delays, removals after writes.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <shared/debug_op.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/local_socket/local_server.h>
#include <tv_enroll/writer/purge_journal.h>
#include <tv_enroll/writer/reenroll_slots.h>

#include <daemon_clients/keltodb_op.h>
#include <testkit/fakeKeltoDb.hpp>
#include "key_table_home.h"
#include "reenroll_bearer.h"

namespace
{
// Runs the writer in one of two ways. Most tests call enrolld_writer_dump themselves, so a pass
// happens exactly where the test wants it. The others start the real thread, and then an add or a
// removal is answered only after the writer has dealt with it.
class KeyWriterTest : public KeyTableHomeTest
{
protected:
    void SetUp() override
    {
        KeyTableHomeTest::SetUp();
        enrolld_cfg = {};
        enrolld_cfg.kdb_timeout = 1;
        enrolld_cfg.force = {1, 1, 1, 3600, 3600};
        enrolld_writer_reset();
        // The level is raised twice so that messages written at debug level can be found by
        // logged() too.
        log_increase_debug();
        log_increase_debug();
    }

    // The thread has to end first, since it works on the journals and the key table that the
    // following lines empty.
    void TearDown() override
    {
        stopWriter();
        enrolld_writer_reset();
        TEST_identity_journal_discard();
        purge_journal_discard();
        TEST_w_reenroll_reset();
        enrolld_cfg = {};
        KeyTableHomeTest::TearDown();
    }

    // Calls the dispatcher directly, without a socket. Without a writer thread the answer comes at
    // once and the change stays queued; after startWriter the call blocks until client.keys was
    // written or could not be.
    static std::string add(const std::string& name, bool legacy = false)
    {
        const std::string request = R"({"function":"add","arguments":{"name":")" + name + R"(","ip":"any")" +
                                    (legacy ? R"(,"legacy":true)" : "") + "}}";
        char* answer = local_dispatch(request.c_str());
        std::string text = answer;
        free(answer);
        return text;
    }

    // The writer thread with answers that wait for client.keys, as the daemon runs it.
    void startWriter()
    {
        enrolld_writer_open();
        // A failed ASSERT leaves this method before m_writing is set, so stopWriter never joins a
        // thread that was not created.
        ASSERT_EQ(pthread_create(&m_writer, nullptr, run_writer, nullptr), 0);
        m_writing = true;
    }

    // May be called twice: tests stop the writer before they look at its results, and TearDown
    // calls this again, which then returns at once.
    void stopWriter()
    {
        if (!m_writing)
        {
            return;
        }
        // The flag is cleared before the signal, and the signal is sent under the lock. A writer
        // that holds the lock from its check of the flag until it waits therefore cannot miss the
        // wake-up, and the join cannot hang on it.
        enrolld_running = 0;
        enrolld_keys_lock_take();
        pthread_cond_signal(&enrolld_writer_cond);
        enrolld_keys_lock_release();
        pthread_join(m_writer, nullptr);
        // The flag is global to the process, so it is set again for the next writer.
        enrolld_running = 1;
        m_writing = false;
    }

    // Polls every 20 ms, at most 250 times, so it gives up after about five seconds. The last call
    // decides the result, which also catches a condition that became true during the final sleep.
    static bool eventually(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 250 && !condition(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }

    // Holds a thread only while m_writing is true.
    pthread_t m_writer {};
    bool m_writing = false;

    // Counts by prefix, so "global delete-agent 1" would also count a deletion of agent 12. Tests
    // that need exact ids keep their fixtures free of such pairs or compare whole queries.
    static size_t countPrefix(const std::vector<std::string>& queries, const std::string& prefix)
    {
        return static_cast<size_t>(std::count_if(queries.begin(), queries.end(), [&](const std::string& q) {
            return q.rfind(prefix, 0) == 0;
        }));
    }
};
} // namespace

TEST_F(KeyWriterTest, OneDumpWritesEveryQueuedChange)
{
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [](const std::string&) -> std::optional<std::string> { return std::string("ok"); });
    // No writer thread runs here, so the ten adds only pile up in memory and in the journal until
    // the dump below.
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_NE(add("agent" + std::to_string(i)).find(R"("error":0)"), std::string::npos);
    }
    // The dump takes the connection by address: -1 means none is open yet, and a connection left
    // open in it belongs to the test, which closes it at the end.
    int sock = -1;
    enrolld_writer_dump(&sock);
    EXPECT_TRUE(logged("[Writer] Inserted agents: 10"));
    const std::string keys = readFile(m_dir / "client.keys");
    EXPECT_EQ(std::count(keys.begin(), keys.end(), '\n'), 10);
    // Ids follow the order of the adds from 001 on, so agent9, the tenth, is 010.
    EXPECT_NE(readFile(m_dir / "queue/agents-timestamp").find("010 agent9 any "), std::string::npos);
    const auto queries = kdb.queries();
    EXPECT_EQ(countPrefix(queries, "global insert-agent "), 10u);
    EXPECT_EQ(countPrefix(queries, "global set-agent-groups "), 10u);
    // One commit covers all ten inserts; a commit for each agent would show here as ten.
    EXPECT_EQ(countPrefix(queries, "global commit"), 1u);
    // Committed transitions leave the journal; groups default to "default" in override mode.
    EXPECT_EQ(identity_journal_pending(), 0u);
    const auto groups = std::find_if(queries.begin(), queries.end(), [](const std::string& q) {
        return q.rfind("global set-agent-groups ", 0) == 0;
    });
    EXPECT_NE(groups->find("default"), std::string::npos);
    EXPECT_NE(groups->find("override"), std::string::npos);
    if (sock >= 0)
    {
        close(sock);
    }
}

// The database closes the writer's idle connection just as an insert arrives
// on it: the insert is sent again on a new connection and its group, which
// the database sets only on an agent it holds, follows.
TEST_F(KeyWriterTest, AnInsertCrossedByAnIdleCloseLandsWithItsGroup)
{
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK);
    std::atomic<bool> closed {false};
    std::atomic<bool> inserted {false};
    kdb.setScript([&](const std::string& query) {
        testkit::FakeKdbReply reply;
        if (query.rfind("global insert-agent ", 0) == 0)
        {
            // exchange returns the old value. On the first insert that is false, so the connection
            // is closed without an answer and inserted stays false. On the second it is true, so
            // the insert is answered and inserted becomes true.
            reply.close = !closed.exchange(true);
            inserted = inserted || !reply.close;
        }
        else if (query.rfind("global set-agent-groups ", 0) == 0 && !inserted)
        {
            // Mimics a database that knows no such agent yet. A writer that went on to the group
            // without resending the insert would get this answer.
            reply.answer = "err Agent not found";
        }
        return reply;
    });
    ASSERT_NE(add("web").find(R"("error":0)"), std::string::npos);
    int sock = -1;
    enrolld_writer_dump(&sock);
    const auto queries = kdb.queries();
    // The insert that met the close and its repetition make two; the group is sent once, after the
    // second.
    EXPECT_EQ(countPrefix(queries, "global insert-agent "), 2u);
    EXPECT_EQ(countPrefix(queries, "global set-agent-groups "), 1u);
    EXPECT_EQ(identity_journal_pending(), 0u);
    EXPECT_FALSE(logged("Unable to set agent centralized group"));
    if (sock >= 0)
    {
        close(sock);
    }
}

// An insert the database refuses stays journaled, and its groups wait with it: both land
// on a later pass, the groups after the agent.
TEST_F(KeyWriterTest, FailedInsertStaysJournaledAndIsRecoveredWithItsGroups)
{
    // The fake reads this by reference at each query, so setting it later brings the database back
    // without a new fake.
    bool up = false;
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [&](const std::string& query) -> std::optional<std::string> {
        if (query.rfind("global get-agent-info", 0) == 0)
        {
            // An empty list tells the writer that the database holds no such agent, so the owed
            // entry has to be inserted rather than updated.
            return std::string("ok []");
        }
        return std::string(up ? "ok" : "err down");
    });
    ASSERT_NE(add("web").find(R"("error":0)"), std::string::npos);
    int sock = -1;
    enrolld_writer_dump(&sock);
    EXPECT_EQ(identity_journal_pending(), 1u);
    EXPECT_GE(countPrefix(kdb.queries(), "global set-agent-groups "), 1u);
    // The failed pass doubled the delay from 1 to 2. The pass that succeeds further down sets it
    // back to 1.
    EXPECT_EQ(enrolld_writer_retry_delay(), 2);
    // The database refused the groups as well, but as they wait with the journaled insert this is
    // not reported as a lost group.
    EXPECT_FALSE(logged("Unable to set agent centralized group"));

    up = true;
    // A cycle without changes settles what is owed.
    enrolld_writer_dump(&sock);
    EXPECT_EQ(identity_journal_pending(), 0u);
    EXPECT_TRUE(logged("Recorded credentials of agent '001' written to the database (enrollment recovered)."));
    const auto queries = kdb.queries();
    ASSERT_FALSE(queries.empty());
    // Searches from the newest query backwards, to find the insert of the second pass and not the
    // refused one of the first.
    const auto lastInsert = std::find_if(queries.rbegin(), queries.rend(), [](const std::string& q) {
        return q.rfind("global insert-agent ", 0) == 0;
    });
    const auto lastGroups = std::find_if(queries.rbegin(), queries.rend(), [](const std::string& q) {
        return q.rfind("global set-agent-groups ", 0) == 0;
    });
    ASSERT_NE(lastGroups, queries.rend());
    // These are reverse iterators, so the smaller one lies nearer the end. With the insert at
    // index 5 and the groups at 6 of seven queries, the groups are at rbegin() and the insert at
    // rbegin() + 1.
    EXPECT_LT(lastGroups, lastInsert) << "the groups are set after the agent is inserted";
    EXPECT_NE(lastGroups->find("default"), std::string::npos);
    EXPECT_EQ(enrolld_writer_retry_delay(), 1);
    if (sock >= 0)
    {
        close(sock);
    }
}

// The refused insert leaves an entry in the journal, and the agent is then removed from the key
// table. Applying the entry now would bring a removed agent into the database, so it has to be
// dropped instead of retried.
TEST_F(KeyWriterTest, EntryForAGoneAgentIsDropped)
{
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [](const std::string& query) -> std::optional<std::string> {
        return std::string(query.rfind("global get-agent-info", 0) == 0 ? "ok []" : "err down");
    });
    ASSERT_NE(add("web").find(R"("error":0)"), std::string::npos);
    int sock = -1;
    enrolld_writer_dump(&sock);
    ASSERT_EQ(identity_journal_pending(), 1u);
    char* answer = local_dispatch(R"({"function":"remove","arguments":{"id":"001"}})");
    free(answer);
    identity_applied_t* applied = nullptr;
    size_t count = 0;
    // Called directly, without a full dump, so that only the handling of owed entries is tested.
    // The count stays 0 because a dropped entry is not an applied one.
    identity_apply_pending(&applied, &count, &sock);
    free(applied);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(identity_journal_pending(), 0u);
    EXPECT_TRUE(logged("Dropping the recorded transition of agent '001': the agent is no longer in the keystore."));
    if (sock >= 0)
    {
        close(sock);
    }
}

// Each failure doubles a delay below 60, and from 60 on the result is 60. So 32 still gives 64,
// and 64 then falls to 60 and stays there.
TEST_F(KeyWriterTest, RetryDelayDoublesToSixtyFour)
{
    std::vector<int> delays;
    int delay = 1;
    for (int i = 0; i < 9; ++i)
    {
        delay = identity_next_retry_delay(delay, true);
        delays.push_back(delay);
    }
    EXPECT_EQ(delays, (std::vector<int> {2, 4, 8, 16, 32, 64, 60, 60, 60}));
    // One pass without failure brings the delay straight back to 1, from whatever height.
    EXPECT_EQ(identity_next_retry_delay(60, false), 1);
}

TEST_F(KeyWriterTest, RemovalWaitsForAWrittenKeyFileBeforeItsTask)
{
    // The agent is loaded and its removal queued while the path is still good; only the dump meets
    // the bad one.
    loadKeys("001 web any " + key('1') + "\n");
    char* answer = local_dispatch(R"({"function":"remove","arguments":{"id":"001"}})");
    free(answer);
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [](const std::string&) -> std::optional<std::string> { return std::string("ok"); });
    // client.keys cannot be replaced: the deletion stays journaled and no task is asked for.
    TEST_TV_SetKeysFile((m_dir / "missing/client.keys").c_str());
    int sock = -1;
    enrolld_writer_dump(&sock);
    EXPECT_TRUE(logged("client.keys could not be written, so 1 deletion(s) were not recorded"));
    size_t count = 0;
    // Only the count matters; the list is the caller's to free.
    free(purge_journal_snapshot(&count));
    EXPECT_EQ(count, 1u);
    // The database is told of the deletion all the same. It takes the id as a number, so "001" is
    // sent as 1.
    EXPECT_EQ(countPrefix(kdb.queries(), "global delete-agent 1"), 1u);
    TEST_TV_SetKeysFile((m_dir / "client.keys").c_str());
    if (sock >= 0)
    {
        close(sock);
    }
}

// Clients adding at once, journaled and legacy: each one reads its agent in
// client.keys as soon as it has its answer.
TEST_F(KeyWriterTest, AnAddIsAnsweredOnceClientKeysHoldsIt)
{
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [](const std::string& query) -> std::optional<std::string> {
        // Reading queries are answered with an empty list, writing ones with a bare "ok".
        return std::string(query.rfind("global get-", 0) == 0 ? "ok []" : "ok");
    });
    startWriter();
    std::atomic<int> answered {0};
    std::atomic<int> unkept {0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
    {
        // c is captured by value because the loop changes it while the threads run. The rest is
        // taken by reference, which is sound since all threads are joined before those variables
        // go out of scope.
        clients.emplace_back([&, c] {
            for (int n = 0; n < 10; ++n)
            {
                // Each name is used once, such as c3-7, so no add fails for a name already taken.
                // Odd-numbered clients send the legacy form.
                const std::string name = "c" + std::to_string(c) + "-" + std::to_string(n);
                cJSON* answer = cJSON_Parse(add(name, c % 2 == 1).c_str());
                const cJSON* data = cJSON_GetObjectItem(answer, "data");
                const cJSON* id = cJSON_GetObjectItem(data, "id");
                const cJSON* key = cJSON_GetObjectItem(data, "key");
                // An error answer has no data. It is then left out of answered, and the total
                // below falls short of 80 instead of the thread reading through a null pointer.
                if (cJSON_IsString(id) && cJSON_IsString(key))
                {
                    ++answered;
                    const std::string line = std::string(id->valuestring) + " " + name + " any " + key->valuestring;
                    // Adds 1 when the line is not found. The newline is part of the search, so a
                    // line cut short does not count as written. The read comes right after the
                    // answer, with no waiting, as a later write would hide an early answer.
                    unkept += readFile(m_dir / "client.keys").find(line + "\n") == std::string::npos;
                }
                cJSON_Delete(answer);
            }
        });
    }
    for (auto& client : clients)
    {
        client.join();
    }
    stopWriter();
    // 8 clients with 10 adds each.
    EXPECT_EQ(answered, 80);
    EXPECT_EQ(unkept, 0);
}

// client.keys cannot be replaced: the add is refused, its agent leaves the
// table again and nothing of it reaches the database.
TEST_F(KeyWriterTest, AnAddThatClientKeysCannotHoldIsRefused)
{
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [](const std::string& query) -> std::optional<std::string> {
        return std::string(query.rfind("global get-", 0) == 0 ? "ok []" : "ok");
    });
    // The directory does not exist, so every write of the file fails. The path is set before the
    // thread starts, so no pass of the writer can succeed.
    TEST_TV_SetKeysFile((m_dir / "missing/client.keys").c_str());
    startWriter();
    EXPECT_EQ(add("web"), R"({"error":9001,"message":"Internal error"})");
    EXPECT_EQ(add("api", true), R"({"error":9001,"message":"Internal error"})");
    // 001 is the id the first add would have got. Error 9011 means that the table holds no agent
    // with it, so the add was undone and not just answered with an error.
    char* answer = local_dispatch(R"({"function":"get","arguments":{"id":"001"}})");
    EXPECT_NE(std::string(answer).find("9011"), std::string::npos) << answer;
    free(answer);
    stopWriter();
    TEST_TV_SetKeysFile((m_dir / "client.keys").c_str());
    // Queries are counted after the writer has stopped, so none can still be on its way. No
    // deletion is sent either, since the database never heard of these agents.
    EXPECT_EQ(countPrefix(kdb.queries(), "global insert-agent"), 0u);
    EXPECT_EQ(countPrefix(kdb.queries(), "global delete-agent"), 0u);
    EXPECT_TRUE(logged("Agent key not saved for web"));
}

// At start the database comes to hold what client.keys holds: agents it lacks
// are registered (also when it only comes up after the writer) and agents that
// client.keys no longer lists are removed, all but the manager's own entry and
// agents whose line is kept without being loaded.
TEST_F(KeyWriterTest, AtStartTheDatabaseIsReconciledWithClientKeys)
{
    // The fourth line has an address that is not valid. It stays in the file but is not loaded
    // into the key table.
    loadKeys("001 a any " + key('1') + "\n002 b any " + key('2') + "\n003 c 10.0.0.0/8 " + key('3') +
             "\n004 d 10.0.0.300 " + key('4') + "\n");
    startWriter();
    // Gives the writer time to find no database, so that the reconciliation has to survive a first
    // failed attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [](const std::string& query) -> std::optional<std::string> {
        return std::string(query.rfind("global get-all-agents", 0) == 0
                               ? R"(ok [{"id":0},{"id":1},{"id":4},{"id":7},{"id":1234}])"
                               : "ok");
    });
    // The groups of an agent are sent after its insert, so once two have arrived both inserts have
    // too.
    EXPECT_TRUE(eventually([&] { return countPrefix(kdb.queries(), "global set-agent-groups ") >= 2; }));
    EXPECT_TRUE(eventually([&] { return countPrefix(kdb.queries(), "global delete-agent ") >= 2; }));
    stopWriter();
    std::vector<std::string> inserted;
    std::vector<std::string> deleted;
    for (const auto& query : kdb.queries())
    {
        if (query.rfind("global insert-agent ", 0) == 0)
        {
            inserted.push_back(query);
        }
        if (query.rfind("global delete-agent ", 0) == 0)
        {
            deleted.push_back(query);
        }
    }
    // ASSERT, because the next lines index both elements.
    ASSERT_EQ(inserted.size(), 2u);
    EXPECT_NE(inserted[0].find(R"("id":2,"name":"b")"), std::string::npos) << inserted[0];
    EXPECT_NE(inserted[1].find(R"("id":3,"name":"c")"), std::string::npos) << inserted[1];
    EXPECT_NE(inserted[1].find("10.0.0.0/8"), std::string::npos) << inserted[1];
    EXPECT_EQ(deleted, (std::vector<std::string> {"global delete-agent 7", "global delete-agent 1234"}));
    EXPECT_TRUE(logged("2 agent(s) of client.keys are not in the database; registering them."));
    EXPECT_TRUE(logged("2 agent(s) of the database are no longer in client.keys; removing them."));
}

// A client.keys missing or empty at start proves nothing: the database's
// agents stay, with one warning, but for those whose deletion the purge
// journal holds (a removal cut short by a kill).
TEST_F(KeyWriterTest, AnEmptyKeyFileAtStartRemovesOnlyJournaledDeletions)
{
    loadKeys("");
    const char* journaled[] = {"004"};
    // Sets up what a kill leaves behind: the deletion of 004 is reserved and journaled, while the
    // database still lists the agent.
    purge_reserve_id("004");
    free(purge_journal_append(journaled, 1));
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [](const std::string& query) -> std::optional<std::string> {
        return std::string(query.rfind("global get-all-agents", 0) == 0 ? R"(ok [{"id":0},{"id":1},{"id":4},{"id":7}])"
                                                                         : "ok");
    });
    startWriter();
    EXPECT_TRUE(eventually([&] { return countPrefix(kdb.queries(), "global delete-agent ") >= 1; }));
    // The two are 1 and 7: 0 is the manager's own entry and 4 is deleted because of the journal.
    // Both conditions are waited for, so the test does not depend on which comes first.
    EXPECT_TRUE(eventually([&] { return logged("the 2 agent(s) of the database it does not list are kept"); }));
    stopWriter();
    EXPECT_EQ(countPrefix(kdb.queries(), "global delete-agent "), 1u);
    // Together with the total of one above, this shows that 4 was the only agent deleted.
    EXPECT_EQ(countPrefix(kdb.queries(), "global delete-agent 4"), 1u);
}

// client.keys cannot be replaced: a removal and a rotation are refused and
// change nothing. The rotated agent keeps its key, in the table and in the
// database, and may rotate again; the agent whose removal was refused stays in
// the table and the database, with no deletion of it recorded.
TEST_F(KeyWriterTest, ARemovalOrRotationThatClientKeysCannotHoldIsRefused)
{
    // The fake returns this secret as the one stored for the agent, and the bearer is made with
    // the same one. With two different secrets the rotation would be refused for its bearer and
    // never reach the key file.
    const std::string secret = key('5');
    loadKeys("001 web any " + key('1') + "\n002 db any " + key('2') + "\n");
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [&](const std::string& query) -> std::optional<std::string> {
        if (query.rfind("global get-agent-info", 0) == 0)
        {
            return R"(ok [{"name":"web","reenroll_secret":")" + secret + R"("}])";
        }
        return std::string(query.rfind("global get-", 0) == 0 ? "ok []" : "ok");
    });
    // SetUp zeroed the configuration, and the bearer below is stamped with the current time, so
    // its age and clock limits are given real values.
    enrolld_cfg.jwt_max_age = 60;
    enrolld_cfg.jwt_clock_skew = 30;
    TEST_TV_SetKeysFile((m_dir / "missing/client.keys").c_str());
    startWriter();
    const std::string rotation = R"({"function":"add","arguments":{"name":"web","ip":"any","reenroll":{"kid":"001",)"
                                 R"("bearer":")" +
                                 reenroll_test::bearer("001", secret, time(nullptr)) + R"("}}})";
    const std::string refused = R"({"error":9001,"message":"Internal error"})";
    // Both requests must give the same internal error. Any other code would mean that the request
    // was turned down earlier, before the write it is meant to fail on.
    for (const std::string& request : {rotation, std::string(R"({"function":"remove","arguments":{"id":"002"}})")})
    {
        char* answer = local_dispatch(request.c_str());
        EXPECT_EQ(std::string(answer), refused) << request;
        free(answer);
    }
    stopWriter();
    TEST_TV_SetKeysFile((m_dir / "client.keys").c_str());
    char* kept = local_dispatch(R"({"function":"get","arguments":{"id":"001"}})");
    // The answer still shows the old key, so the new one was taken back out of the table.
    EXPECT_NE(std::string(kept).find(key('1')), std::string::npos) << kept;
    free(kept);
    EXPECT_EQ(countPrefix(kdb.queries(), "global set-agent-credentials"), 0u);
    EXPECT_EQ(identity_journal_pending(), 0u);
    // The slot can be reserved again, so the refused rotation gave it up. If it were still held,
    // the agent could not try again.
    EXPECT_TRUE(w_reenroll_reserve("001", nullptr));
    char* stays = local_dispatch(R"({"function":"get","arguments":{"id":"002"}})");
    EXPECT_NE(std::string(stays).find(key('2')), std::string::npos) << stays;
    free(stays);
    EXPECT_EQ(countPrefix(kdb.queries(), "global delete-agent"), 0u);
    // Both traces of a deletion must be gone: the id held as pending in memory and the entry in
    // the purge journal. An entry left there would have a later pass delete an agent that still
    // exists.
    EXPECT_FALSE(purge_is_pending_locally("002"));
    size_t journaled = 0;
    free(purge_journal_snapshot(&journaled));
    EXPECT_EQ(journaled, 0u);
}
