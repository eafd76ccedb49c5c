// Tests of the agent metadata cache on a fake clock: groups and fields kept across
// keepalives, expiry after the limit, shut-down agents kept until their events are sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <portald/agent_status/agent_meta.h>
#include <portald/intake/intake.h>

using ::testing::ElementsAre;

namespace
{
// Shared by all tests of the file and only moved forward, never reset. The tests therefore work
// with differences in time and not with absolute values.
time_t g_now = 1000;
time_t fakeNow()
{
    return g_now;
}

// The clock is installed once for the suite, while the cache is emptied after each test. That lets
// several tests use agent "001" without seeing each other's records.
class AgentMetadata : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        agent_metadata_init();
        // Static, so that the address handed over stays valid after this function returns.
        static const kelto_clock_t clock {fakeNow, nullptr, nullptr};
        TEST_agent_meta_set_clock(&clock);
    }
    static void TearDownTestSuite() { TEST_agent_meta_set_clock(nullptr); }
    void TearDown() override
    {
        // Everything goes at a far expiry pass.
        g_now += 100000;
        // The jump makes every record far older than the 60 seconds given. One stored at 1000 is
        // looked at from 101000 or later.
        agent_meta_cleanup_expired(60, nullptr);
    }
    // Builds a record that carries a version but neither operating system nor groups. The result
    // goes straight to agent_meta_upsert and the tests don't free it afterwards. The const_cast
    // only satisfies the field's type.
    static agent_meta_t* keepalive(const char* id, const char* version)
    {
        agent_info_data_t info {};
        info.version = const_cast<char*>(version);
        return agent_meta_from_agent_info(id, "web", &info);
    }
    // An unknown agent gives an empty list, the same as an agent without groups. The copy starts
    // zeroed, so it can be cleared on both paths.
    static std::vector<std::string> groups(const char* id)
    {
        agent_meta_t copy {};
        std::vector<std::string> out;
        if (agent_meta_snapshot_str(id, &copy) == 0)
        {
            for (size_t i = 0; i < copy.group_count; ++i)
            {
                out.emplace_back(copy.groups[i]);
            }
        }
        agent_meta_clear(&copy);
        return out;
    }
    static bool cached(const char* id)
    {
        agent_meta_t copy {};
        const bool found = agent_meta_snapshot_str(id, &copy) == 0;
        agent_meta_clear(&copy);
        return found;
    }
};

TEST_F(AgentMetadata, GroupsSurviveLaterKeepalives)
{
    ASSERT_EQ(agent_meta_upsert("001", keepalive("001", "v4.8.0")), 0);
    // The empty pieces between and around the commas must be dropped: ",a,,b," gives the two
    // groups a and b, not five entries.
    ASSERT_EQ(agent_meta_set_groups("001", ",a,,b,"), 0);
    // This second record brings no groups of its own, so the ones found next can only have come
    // from the record it replaces.
    ASSERT_EQ(agent_meta_upsert("001", keepalive("001", "v4.9.0")), 0);
    EXPECT_THAT(groups("001"), ElementsAre("a", "b"));
    agent_meta_t copy {};
    ASSERT_EQ(agent_meta_snapshot_str("001", &copy), 0);
    EXPECT_STREQ(copy.version, "v4.9.0");
    EXPECT_EQ(copy.agent_id, 1);
    agent_meta_clear(&copy);
    EXPECT_EQ(agent_meta_set_groups("404", "a"), -1);
    // Setting groups for an unknown agent must fail without creating a record, hence the second
    // look at "404".
    EXPECT_EQ(agent_meta_snapshot_str("404", &copy), -1);
}

TEST_F(AgentMetadata, AnUpdateKeepsWhatItDoesNotCarry)
{
    agent_os_data_t os {};
    os.os_name = const_cast<char*>("Debian GNU/Linux");
    os.os_version = const_cast<char*>("12");
    os.os_platform = const_cast<char*>("debian");
    os.os_arch = const_cast<char*>("x86_64");
    os.hostname = const_cast<char*>("db");
    agent_info_data_t info {};
    info.version = const_cast<char*>("v4.9.0");
    info.osd = &os;
    ASSERT_EQ(agent_meta_upsert("003", agent_meta_from_agent_info("003", "db", &info)), 0);
    ASSERT_EQ(agent_meta_set_groups("003", "a"), 0);

    // A start-up message tells neither the version nor the operating system.
    agent_info_data_t startup {};
    // The zeroed structure has a null version and a null osd. Each field checked below must
    // therefore come from the earlier record.
    ASSERT_EQ(agent_meta_upsert("003", agent_meta_from_agent_info("003", "db", &startup)), 0);
    agent_meta_t copy {};
    ASSERT_EQ(agent_meta_snapshot_str("003", &copy), 0);
    EXPECT_STREQ(copy.version, "v4.9.0");
    EXPECT_STREQ(copy.os_name, "Debian GNU/Linux");
    EXPECT_STREQ(copy.os_version, "12");
    EXPECT_STREQ(copy.os_platform, "debian");
    EXPECT_STREQ(copy.architecture, "x86_64");
    EXPECT_STREQ(copy.hostname, "db");
    EXPECT_THAT(groups("003"), ElementsAre("a"));
    // The texts of a snapshot belong to the copy, so it is cleared before the next snapshot fills
    // it again.
    agent_meta_clear(&copy);

    // What an update does carry replaces the cached value.
    os.os_version = const_cast<char*>("13");
    // info.osd still points at os, so the new system version set above travels with this record
    // too.
    info.version = const_cast<char*>("v5.0.0");
    ASSERT_EQ(agent_meta_upsert("003", agent_meta_from_agent_info("003", "db", &info)), 0);
    ASSERT_EQ(agent_meta_snapshot_str("003", &copy), 0);
    EXPECT_STREQ(copy.version, "v5.0.0");
    EXPECT_STREQ(copy.os_version, "13");
    EXPECT_STREQ(copy.os_name, "Debian GNU/Linux");
    agent_meta_clear(&copy);
}

TEST_F(AgentMetadata, ExpiresStrictlyAfterTheExpiry)
{
    ASSERT_EQ(agent_meta_upsert("001", keepalive("001", "v4.9.0")), 0);
    // The record is now exactly 300 seconds old and must stay. One more second makes it 301, the
    // first age at which it goes.
    g_now += 300;
    agent_meta_cleanup_expired(300, nullptr);
    EXPECT_TRUE(cached("001"));
    g_now += 1;
    agent_meta_cleanup_expired(300, nullptr);
    EXPECT_FALSE(cached("001"));
}

TEST_F(AgentMetadata, ShutDownAgentsStayUntilTheirEventsAreGone)
{
    batch_queue* queue = batch_queue_init(10);
    batch_queue_set_dispose(queue, event_item_free);
    // The event is zeroed heap memory because the queue owns it once enqueued and releases it
    // through event_item_free.
    auto* event = static_cast<rem_event_t*>(calloc(1, sizeof(rem_event_t)));
    ASSERT_EQ(batch_queue_enqueue_ex(queue, "001", event), 0);
    ASSERT_EQ(agent_meta_upsert("001", keepalive("001", "v4.9.0")), 0);
    // The clock does not move in this test, so the record's age is 0 and the expiry of 300 cannot
    // remove it. Only the mark and the queued event decide.
    agent_meta_mark_shutdown("001");
    agent_meta_cleanup_expired(300, queue);
    EXPECT_TRUE(cached("001")) << "one event still queued";
    batch_queue_drop_agent(queue, "001");
    agent_meta_cleanup_expired(300, queue);
    EXPECT_FALSE(cached("001")) << "gone though younger than the expiry";

    // A keep-alive after the shutdown message is a fresh, unmarked record.
    ASSERT_EQ(agent_meta_upsert("002", keepalive("002", "v4.9.0")), 0);
    agent_meta_mark_shutdown("002");
    // No event is queued for "002", so a mark that survived this update would make the next pass
    // remove the record.
    ASSERT_EQ(agent_meta_upsert("002", keepalive("002", "v4.9.1")), 0);
    agent_meta_cleanup_expired(300, queue);
    EXPECT_TRUE(cached("002"));
    batch_queue_free(queue);
}
} // namespace
