// Test of buildAgentLimits: the per-agent shares of the request and byte budgets.
#include <gtest/gtest.h>

#include "agentLimits.hpp"

using portald::buildAgentLimits;

// Runs one record through buildAgentLimits with a 32 MiB decoded cap and a 256 MiB total, changing
// a few fields at a time, so each block keeps what the earlier ones set. Zero or negative requests
// give 6, and unset bytes give half the total.
TEST(AgentLimits, SharesOfTheBudget)
{
    constexpr std::uint64_t kMiB = 1048576;
    portald_module_config_t record {};
    auto limits = buildAgentLimits(record, 32 * kMiB, 256 * kMiB);
    EXPECT_EQ(limits.maxRequestsPerAgent, 6U);
    EXPECT_EQ(limits.maxInflightBytesPerAgent, 128 * kMiB);

    record.max_requests_per_agent = -3;
    record.max_inflight_bytes_per_agent = static_cast<std::int64_t>(kMiB);
    limits = buildAgentLimits(record, 32 * kMiB, 256 * kMiB);
    EXPECT_EQ(limits.maxRequestsPerAgent, 6U);
    EXPECT_EQ(limits.maxInflightBytesPerAgent, 32 * kMiB); // raised to the decoded cap

    record.max_requests_per_agent = 2;
    record.max_inflight_bytes_per_agent = static_cast<std::int64_t>(64 * kMiB);
    limits = buildAgentLimits(record, 32 * kMiB, 256 * kMiB);
    EXPECT_EQ(limits.maxRequestsPerAgent, 2U);
    EXPECT_EQ(limits.maxInflightBytesPerAgent, 64 * kMiB);

    // Zero selects half of 256 MiB, which is 128 MiB, and the 300 MiB cap then raises it even past
    // the total.
    record.max_inflight_bytes_per_agent = 0;
    EXPECT_EQ(buildAgentLimits(record, 300 * kMiB, 256 * kMiB).maxInflightBytesPerAgent, 300 * kMiB);
}
