#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <shared/debug_op.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/identity_journal.h>
#include <tv_enroll/key_writer.h>
#include <tv_enroll/local_server.h>
#include <tv_enroll/purge_journal.h>
#include <tv_enroll/reenroll.h>

#include "fake_kdb.h"
#include "key_table_home.h"

namespace
{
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
        log_increase_debug();
        log_increase_debug();
    }

    void TearDown() override
    {
        enrolld_writer_reset();
        identity_journal_discard();
        purge_journal_discard();
        w_reenroll_reset();
        enrolld_cfg = {};
        KeyTableHomeTest::TearDown();
    }

    static std::string add(const std::string& name, bool legacy = false)
    {
        const std::string request = R"({"function":"add","arguments":{"name":")" + name + R"(","ip":"any")" +
                                    (legacy ? R"(,"legacy":true)" : "") + "}}";
        char* answer = local_dispatch(request.c_str());
        std::string text = answer;
        free(answer);
        return text;
    }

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
    FakeKdb kdb([](const std::string&) -> std::optional<std::string> { return std::string("ok"); });
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_NE(add("agent" + std::to_string(i)).find(R"("error":0)"), std::string::npos);
    }
    int sock = -1;
    enrolld_writer_dump(&sock);
    EXPECT_TRUE(logged("[Writer] Inserted agents: 10"));
    const std::string keys = readFile(m_dir / "client.keys");
    EXPECT_EQ(std::count(keys.begin(), keys.end(), '\n'), 10);
    EXPECT_NE(readFile(m_dir / "queue/agents-timestamp").find("010 agent9 any "), std::string::npos);
    const auto queries = kdb.queries();
    EXPECT_EQ(countPrefix(queries, "global insert-agent "), 10u);
    EXPECT_EQ(countPrefix(queries, "global set-agent-groups "), 10u);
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

TEST_F(KeyWriterTest, FailedInsertStaysJournaledAndIsRecoveredLater)
{
    bool up = false;
    FakeKdb kdb([&](const std::string& query) -> std::optional<std::string> {
        if (query.rfind("global get-agent-info", 0) == 0)
        {
            return std::string("ok []");
        }
        return std::string(up ? "ok" : "err down");
    });
    ASSERT_NE(add("web").find(R"("error":0)"), std::string::npos);
    int sock = -1;
    enrolld_writer_dump(&sock);
    EXPECT_EQ(identity_journal_pending(), 1u);
    EXPECT_EQ(countPrefix(kdb.queries(), "global set-agent-groups "), 1u);
    EXPECT_EQ(enrolld_writer_retry_delay(), 2);

    up = true;
    identity_applied_t* applied = nullptr;
    size_t count = 0;
    identity_apply_pending(&applied, &count, &sock);
    identity_commit_and_forget(applied, count, &sock);
    for (size_t i = 0; i < count; ++i)
    {
        free(applied[i].id);
    }
    free(applied);
    EXPECT_EQ(identity_journal_pending(), 0u);
    EXPECT_TRUE(logged("Recorded credentials of agent '001' written to the database (enrollment recovered)."));
    EXPECT_EQ(enrolld_writer_retry_delay(), 1);
    if (sock >= 0)
    {
        close(sock);
    }
}

TEST_F(KeyWriterTest, EntryForAGoneAgentIsDropped)
{
    FakeKdb kdb([](const std::string& query) -> std::optional<std::string> {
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
    EXPECT_EQ(identity_next_retry_delay(60, false), 1);
}

TEST_F(KeyWriterTest, RemovalWaitsForAWrittenKeyFileBeforeItsTask)
{
    loadKeys("001 web any " + key('1') + "\n");
    char* answer = local_dispatch(R"({"function":"remove","arguments":{"id":"001"}})");
    free(answer);
    FakeKdb kdb([](const std::string&) -> std::optional<std::string> { return std::string("ok"); });
    // client.keys cannot be replaced: the deletion stays journaled and no task is asked for.
    TV_SetKeysFile((m_dir / "missing/client.keys").c_str());
    int sock = -1;
    enrolld_writer_dump(&sock);
    EXPECT_TRUE(logged("client.keys could not be written, so 1 deletion(s) were not recorded"));
    size_t count = 0;
    free(purge_journal_snapshot(&count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(countPrefix(kdb.queries(), "global delete-agent 1"), 1u);
    TV_SetKeysFile((m_dir / "client.keys").c_str());
    if (sock >= 0)
    {
        close(sock);
    }
}
