// Tests of the control settings built from the module record and of AgentRegistry:
// defaults, fields, limits, updates, eviction, concurrent updates of one agent.
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <portald/control/agentRegistry.hpp>
#include <portald/control/config.hpp>

namespace portald::control
{
namespace
{
// Zeroes the whole record, so each text field is an empty string and each number 0; a test then
// sets only the fields it is about.
portald_module_config_t blankRecord()
{
    portald_module_config_t record;
    std::memset(&record, 0, sizeof(record));
    return record;
}

TEST(BuildControlConfig, ZeroAndNegativeIntegersKeepDefaults)
{
    auto record = blankRecord();
    // One negative value among the zeros: it has to fall back to its default of 5000 in the same
    // way as the untouched fields do.
    record.control_kdb_roundtrip_deadline = -5;
    const auto config = buildControlConfig(record);
    EXPECT_EQ(config.groupsRefreshIntervalSec, 1U);
    EXPECT_EQ(config.kdbRequestConnections, 4U);
    EXPECT_EQ(config.kdbRoundtripDeadlineMs, 5000U);
    EXPECT_EQ(config.kdbMaxQueueSize, 10000U);
    EXPECT_EQ(config.taskConcurrency, 4U);
    EXPECT_EQ(config.taskDeadlineMs, 2000U);
    EXPECT_EQ(config.taskMaxQueueSize, 10000U);
    EXPECT_EQ(config.keepaliveThrottleSec, 60U);
    EXPECT_EQ(config.registryMaxAgeSec, 21600U);
    EXPECT_EQ(config.kdbSocketPath, "queue/sockets/kdb.sock");
    EXPECT_EQ(config.taskSocketPath, "queue/sockets/task-http.sock");
    EXPECT_EQ(config.sharedDir, "/etc/kelto-manager/shared");
    EXPECT_EQ(config.multigroupsDir, "var/multigroups");
    EXPECT_TRUE(config.limits.is_null());
    EXPECT_FALSE(config.caGenerationProvider);
}

TEST(BuildControlConfig, RecordFields)
{
    auto record = blankRecord();
    std::strcpy(record.cluster_name, "undefined");
    std::strcpy(record.manager_version, "v5.0.0");
    record.cluster_worker = true;
    record.allow_higher_versions = true;
    record.control_groups_refresh_interval = 60;
    record.control_kdb_request_connections = 8;
    record.control_kdb_roundtrip_deadline = 100;
    record.control_kdb_max_queue_size = 200;
    record.control_tm_concurrency = 2;
    record.control_tm_deadline = 300;
    record.control_tm_max_queue_size = 400;
    record.control_keepalive_throttle = 5;
    // The last byte of a full-size text field is not a terminator.
    std::memset(record.cluster_name, 'c', sizeof(record.cluster_name));
    const auto config = buildControlConfig(record);
    // The name was filled to its last byte, so the expected length is the full field size. A
    // reader that looked for a terminator would run on into the next field.
    EXPECT_EQ(config.clusterName, std::string(sizeof(record.cluster_name), 'c'));
    EXPECT_EQ(config.managerVersion, "v5.0.0");
    EXPECT_TRUE(config.workerNode);
    EXPECT_TRUE(config.allowHigherVersions);
    EXPECT_EQ(config.groupsRefreshIntervalSec, 60U);
    EXPECT_EQ(config.kdbRequestConnections, 8U);
    EXPECT_EQ(config.kdbRoundtripDeadlineMs, 100U);
    EXPECT_EQ(config.kdbMaxQueueSize, 200U);
    EXPECT_EQ(config.taskConcurrency, 2U);
    EXPECT_EQ(config.taskDeadlineMs, 300U);
    EXPECT_EQ(config.taskMaxQueueSize, 400U);
    EXPECT_EQ(config.keepaliveThrottleSec, 5U);
}

// Text that does not parse as a whole gives null limits: an unclosed brace, words after the object
// and a comment all count as failures. Whatever does parse is kept as it is, even an array, since
// the limits are not required to be an object.
TEST(BuildControlConfig, LimitsText)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {"", "null"},          {"{", "null"},         {"{} x", "null"},        {"{}", "{}"},
        {"/*c*/{}", "null"},   {R"({"fim":{"max":5}})", R"({"fim":{"max":5}})"}, {"[1]", "[1]"}};
    for (const auto& [text, expected] : cases)
    {
        auto record = blankRecord();
        std::strcpy(record.agent_limits, text.c_str());
        EXPECT_EQ(buildControlConfig(record).limits.dump(), expected) << text;
    }
}

// Builds an entry with just the two times that eviction looks at; note that lastSeen comes first.
std::shared_ptr<AgentEntry> seenAt(std::int64_t lastSeen, std::int64_t firstSeen)
{
    auto entry = std::make_shared<AgentEntry>();
    entry->lastSeen = lastSeen;
    entry->firstSeen = firstSeen;
    return entry;
}

TEST(AgentRegistryTest, GetUpdateAndSize)
{
    AgentRegistry registry;
    EXPECT_EQ(registry.get(1), nullptr);
    EXPECT_EQ(registry.size(), 0U);
    // An updater that returns null changes nothing, and update then returns what is stored: null
    // for an unknown agent here, the existing entry further down.
    EXPECT_EQ(registry.update(1, [](auto) { return nullptr; }), nullptr);
    EXPECT_EQ(registry.size(), 0U);

    const auto stored = registry.update(1, [](auto current) {
        EXPECT_EQ(current, nullptr);
        return seenAt(5, 5);
    });
    EXPECT_EQ(registry.get(1), stored);
    EXPECT_EQ(registry.update(1, [](auto) { return nullptr; }), stored);
    registry.update(9, [](auto) { return seenAt(1, 1); });
    registry.update(2, [](auto) { return seenAt(1, 1); });
    EXPECT_EQ(registry.size(), 3U);
    EXPECT_EQ(registry.get(9)->lastSeen, 1);

    // An exception from the updater reaches the caller and must not leave a half-made entry
    // behind, so agent 3 stays unknown.
    EXPECT_THROW(registry.update(3, [](auto) -> std::shared_ptr<AgentEntry> { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(registry.get(3), nullptr);
    // The shard lock was released on the way out.
    registry.update(11, [](auto) { return seenAt(1, 1); });
    // An empty std::function throws bad_function_call when it is invoked, and update lets that
    // through like any other exception.
    EXPECT_THROW(registry.update(4, AgentRegistry::Updater {}), std::bad_function_call);
}

// The later of lastSeen and firstSeen decides the age. With a limit of 100 seconds, agent 5 goes
// because it was first seen 105 seconds ago and never since, while agent 6 stays because it was
// first seen 10 seconds ago, although its lastSeen is 1000 seconds old. Agent 1 has neither time
// and is kept, and so is agent 4, whose times lie in the future.
TEST(AgentRegistryTest, Eviction)
{
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t maxAge = 100;
    AgentRegistry registry;
    registry.update(1, [](auto) { return seenAt(0, 0); });
    // Two seconds inside the limit, because evictExpiredEntries gets only the age and the clock
    // may tick between this line and that call.
    registry.update(2, [&](auto) { return seenAt(now - maxAge + 2, 0); });
    registry.update(3, [&](auto) { return seenAt(now - maxAge - 2, 0); });
    registry.update(4, [&](auto) { return seenAt(now + 1000, now + 1000); });
    registry.update(5, [&](auto) { return seenAt(0, now - maxAge - 5); });
    registry.update(6, [&](auto) { return seenAt(now - 1000, now - 10); });
    registry.evictExpiredEntries(maxAge);
    EXPECT_NE(registry.get(1), nullptr);
    EXPECT_NE(registry.get(2), nullptr);
    EXPECT_EQ(registry.get(3), nullptr);
    EXPECT_NE(registry.get(4), nullptr);
    EXPECT_EQ(registry.get(5), nullptr);
    EXPECT_NE(registry.get(6), nullptr);

    registry.update(7, [&](auto) { return seenAt(now - 1, 0); });
    // Even with a limit of 0, an entry without any time stays, whereas one seen a second ago goes.
    registry.evictExpiredEntries(0);
    EXPECT_EQ(registry.get(7), nullptr);
    EXPECT_NE(registry.get(1), nullptr);
}

// Eight threads add 1 to the same entry 1000 times each. If two updaters could start from the same
// current entry, one increment would be lost and the total would fall short of 8000.
TEST(AgentRegistryTest, ConcurrentUpdatesOfOneAgentAreSerialised)
{
    AgentRegistry registry;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&registry] {
            for (int i = 0; i < 1000; ++i)
            {
                registry.update(42, [](std::shared_ptr<const AgentEntry> current) {
                    // Stored entries are const and may be held by readers, so a change is made on
                    // a copy. The first updater to run gets null and starts from a new entry.
                    auto next = current ? std::make_shared<AgentEntry>(*current) : std::make_shared<AgentEntry>();
                    ++next->lastSeen;
                    return next;
                });
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(registry.get(42)->lastSeen, 8000);
}
} // namespace
} // namespace portald::control
