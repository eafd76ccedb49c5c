// Paths that ask the job registry on task-http.sock: deletion tasks, explicit
// ids and the agents kept while client.keys is rebuilt, against a stand-in that
// answers one canned reply.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <daemon_clients/manager_task.h>
#include <shared/debug_op.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/tokens/enrollment_token_store.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/local_socket/local_server.h>
#include <tv_enroll/writer/purge_journal.h>
#include <tv_enroll/keys/unlisted_agents.h>

#include "canned_http_server.h"
#include "key_table_home.h"

namespace
{
// Takes over a malloc'ed string: the text is copied and the original freed, so the result of a
// call can sit inline in an expectation without leaking. A null pointer becomes an empty string,
// because building a std::string from null is undefined behaviour.
std::string owned(char* text)
{
    std::string out = text ? text : "";
    free(text);
    return out;
}

class RegistryTest : public KeyTableHomeTest
{
protected:
    void SetUp() override
    {
        KeyTableHomeTest::SetUp();
        // The directory has to exist before registry() starts a server, since the server is given
        // a socket path under m_dir.
        std::filesystem::create_directories(m_dir / "queue/sockets");
        enrolld_cfg = {};
        enrolld_cfg.kdb_timeout = 2;
        // The tests depend on these two values: 120 is added to a record's time to give
        // next_attempt_at, and 20000 comes back as max_pending in the request and in the message
        // about a full queue.
        enrolld_cfg.purge_delay = 120;
        enrolld_cfg.manager_task_max_pending_deletes = 20000;
        enrolld_cfg.force = {1, 1, 1, 3600, 3600};
        enrolld_writer_reset();
        log_increase_debug();
    }

    void TearDown() override
    {
        // Server first, base fixture last, the reverse of SetUp. The writer, the journals and the
        // token store are global, so anything left in them would reach the next test; the null
        // path also drops the store file that the token test set.
        m_registry.reset();
        enrolld_writer_reset();
        TEST_identity_journal_discard();
        purge_journal_discard();
        etoken_store_free();
        etoken_store_init(nullptr);
        enrolld_cfg = {};
        KeyTableHomeTest::TearDown();
    }

    // The old server is destroyed before the new one is built because both use the same socket
    // path; assigning directly would construct the second while the first still held it. Each call
    // also starts with an empty list of requests.
    void registry(int status, const std::string& body)
    {
        m_registry.reset();
        m_registry = std::make_unique<CannedServer>((m_dir / TASK_HTTP_SOCK).string(), reply(status, body));
    }

    // Runs one command through the dispatcher in this process, without a client socket. The answer
    // is malloc'ed and freed here once copied, and it must not be null.
    static std::string call(const std::string& request)
    {
        char* answer = local_dispatch(request.c_str());
        std::string text = answer;
        free(answer);
        return text;
    }

    // Counts the deletions still waiting in the purge journal; the snapshot itself is a heap copy
    // that is only needed for its count.
    static size_t journaled()
    {
        size_t count = 0;
        free(purge_journal_snapshot(&count));
        return count;
    }

    std::unique_ptr<CannedServer> m_registry;
};
} // namespace

TEST_F(RegistryTest, DeletionBecomesATaskWithTheDerivedId)
{
    const char* ids[] = {"004"};
    // The append writes the record to the journal and returns a copy with its sequence number and
    // time, which the expectations below reuse; the test frees it.
    purge_record_t* records = purge_journal_append(ids, 1);
    registry(200, R"({"result":"created","task_id":"t"})");
    EXPECT_EQ(purge_create_rows(records, 1), 1u);
    EXPECT_EQ(journaled(), 0u);
    const auto requests = m_registry->requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    EXPECT_NE(request.find("POST /v1/manager-tasks "), std::string::npos);
    // The task id is computed from the agent id and the record's sequence number, so sending the
    // same record again names the same task. FullQueueAndCollisions relies on such a repeat being
    // recognised.
    EXPECT_NE(request.find(owned(manager_task_delete_id("004", records[0].seq))), std::string::npos);
    EXPECT_NE(request.find(R"("task_type":"agent_delete_indexer")"), std::string::npos);
    // With a record time of 1000, for instance, the request has to carry 1120.
    EXPECT_NE(request.find(R"("next_attempt_at":)" + std::to_string(records[0].time + 120)), std::string::npos);
    EXPECT_NE(request.find(R"("max_pending":20000)"), std::string::npos);
    free(records);
}

TEST_F(RegistryTest, FullQueueAndCollisions)
{
    const char* ids[] = {"004", "005"};
    purge_record_t* records = purge_journal_append(ids, 2);
    registry(503, R"({"result":"queue_full"})");
    EXPECT_EQ(purge_create_rows(records, 2), 0u);
    EXPECT_EQ(journaled(), 2u);
    // Two records but a single request: the first "queue_full" ends the pass, and both records
    // stay journaled for a later one.
    EXPECT_EQ(m_registry->requests().size(), 1u);
    EXPECT_TRUE(logged("The deletion of agent '004' could not be recorded: 20000 deletions are already waiting"));
    // After a crash between the task and the journal rewrite the retry collides and completes.
    registry(200, R"({"result":"collided"})");
    // A collision counts as success: the task already exists, so both records are counted and
    // leave the journal.
    EXPECT_EQ(purge_create_rows(records, 2), 2u);
    EXPECT_EQ(journaled(), 0u);
    EXPECT_TRUE(logged("The deletion of agent '004' was already recorded."));
    free(records);
}

TEST_F(RegistryTest, RemovalIsHandedOverByTheWriter)
{
    loadKeys("004 web any " + key('4') + "\n");
    // No server is running yet, so this shows that a removal is answered before the registry has
    // heard of it; the hand-over happens in the writer pass below.
    ASSERT_EQ(call(R"({"function":"remove","arguments":{"id":"004"}})"),
              R"({"error":0,"data":"Agent deleted successfully."})");
    registry(200, R"({"result":"created","count":3})");
    int sock = -1;
    enrolld_writer_dump(&sock);
    EXPECT_EQ(journaled(), 0u);
    EXPECT_FALSE(purge_is_pending_locally("004"));
    // The sequence counter stays in the file after its record is gone. Task ids are derived from
    // it, so restarting it would give a new deletion the id of an old one.
    EXPECT_NE(readFile(m_dir / "queue/enrolld/pending-purges").find("last_seq 1"), std::string::npos);
}

TEST_F(RegistryTest, ExplicitIdFollowsTheRegistry)
{
    registry(200, R"({"task":{"status":"pending"}})");
    EXPECT_NE(call(R"({"function":"add","arguments":{"name":"web","ip":"any","id":"7"}})").find("9018"),
              std::string::npos);
    registry(200, R"({"task":{"status":"done"}})");
    // The same add passes once the registry reports the task for this id as done, and the id "7"
    // comes back padded to "007".
    const std::string added = call(R"({"function":"add","arguments":{"name":"web","ip":"any","id":"7"}})");
    EXPECT_NE(added.find(R"("id":"007")"), std::string::npos) << added;
    EXPECT_NE(call(R"({"function":"add","arguments":{"name":"db","ip":"any","id":"007"}})").find("9012"),
              std::string::npos);
    // Automatic ids continue above the explicit one.
    EXPECT_NE(call(R"({"function":"add","arguments":{"name":"db","ip":"any"}})").find(R"("id":"008")"),
              std::string::npos);
}

// An agent kept in the database while client.keys is rebuilt keeps its id and its
// name from newcomers until a removal of it, queued as any other, frees them.
TEST_F(RegistryTest, AnAgentKeptWhileClientKeysIsRebuiltKeepsItsIdAndName)
{
    // The reply names no task, so the registry has nothing against the id and the refusals below
    // come from the list of unlisted agents alone.
    registry(200, "{}");
    enrolld_keys_lock_take();
    enrolld_unlisted_list({{"004", "k3", "any"}});
    enrolld_keys_lock_release();
    // The id is sent as "4" while the list holds "004", so the two must be brought to one form
    // before they are compared.
    const std::string byId = call(R"({"function":"add","arguments":{"name":"other","ip":"any","id":"4"}})");
    EXPECT_NE(byId.find("9012"), std::string::npos) << byId;
    EXPECT_NE(call(R"({"function":"add","arguments":{"name":"k3","ip":"any"}})").find("9008"), std::string::npos);
    EXPECT_EQ(call(R"({"function":"remove","arguments":{"id":"004"}})"),
              R"({"error":0,"data":"Agent deleted successfully."})");
    EXPECT_TRUE(purge_is_pending_locally("004"));
    // The name is free again as soon as the removal is queued, although the purge of agent 004 is
    // still pending.
    const std::string added = call(R"({"function":"add","arguments":{"name":"k3","ip":"any"}})");
    EXPECT_NE(added.find(R"("error":0)"), std::string::npos) << added;
}

TEST_F(RegistryTest, TokenUsesAreCommittedOrGivenBack)
{
    const std::string path = (m_dir / "tokens.json").string();
    const std::string id = "AAAAAAAAAAAAAAAAAAAAAA";
    // The token allows a single use, and the order of the adds below depends on that: the second
    // add can only succeed if the failed first one returned its use, and the third then finds none
    // left.
    writeFile(path, R"({"version":1,"tokens":[{"id":")" + id + R"(","secret":null,"adr":"m","pin":")" +
                        std::string(43, 'A') +
                        R"(","ca":null,"created":1,"expires":99999999999,"max_uses":1,"uses":0,"revoked":false}]})");
    etoken_store_init(path.c_str());
    ASSERT_EQ(etoken_store_load(), 0);
    // Only the directory of the group "default" is created, so the group "none" asked for below
    // does not exist and that add fails.
    std::filesystem::create_directories(m_dir / "shared/default");
    // A failed add gives the use back.
    EXPECT_NE(call(R"({"function":"add","arguments":{"name":"web","ip":"any","groups":"none","token_id":")" + id +
                   R"("}})")
                  .find("9014"),
              std::string::npos);
    EXPECT_NE(call(R"({"function":"add","arguments":{"name":"web","ip":"any","token_id":")" + id + R"("}})")
                  .find(R"("error":0)"),
              std::string::npos);
    EXPECT_TRUE(logged("Enrollment token '" + id + "' used by agent 'web' (1/1)."));
    EXPECT_NE(call(R"({"function":"add","arguments":{"name":"db","ip":"any","token_id":")" + id + R"("}})")
                  .find("9024"),
              std::string::npos);
    EXPECT_NE(call(R"({"function":"add","arguments":{"name":"db","ip":"any","token_id":"BBBBBBBBBBBBBBBBBBBBBA"}})")
                  .find("9022"),
              std::string::npos);
}
