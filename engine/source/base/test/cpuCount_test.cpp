// Tests of the CPU count: cgroup quotas over periods in a fake tree, at least one CPU.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <base/cpuCount.hpp>
#include <testutils/tempDir.hpp>

namespace
{
TEST(CgroupCpuLimitTest, QuotaOverPeriodRoundedUp)
{
    struct Case
    {
        std::string v2;
        std::string v1Quota;
        std::string v1Period;
        size_t expected;
    };
    const std::vector<Case> cases {
        {"max 100000\n", "", "", 0},
        {"150000 100000\n", "", "", 2},
        {"200000 100000\n", "", "", 2},
        {"1000 100000\n", "", "", 1},
        {"garbage\n", "", "", 0},
        {"", "-1\n", "100000\n", 0},
        {"", "250000\n", "100000\n", 3},
        {"", "250000\n", "", 0},
        {"", "", "", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.v2 + "|" + c.v1Quota);
        testutils::TempDir root;
        if (!c.v2.empty())
        {
            std::ofstream(root.path() / "cpu.max") << c.v2;
        }
        std::filesystem::create_directory(root.path() / "cpu");
        if (!c.v1Quota.empty())
        {
            std::ofstream(root.path() / "cpu" / "cpu.cfs_quota_us") << c.v1Quota;
        }
        if (!c.v1Period.empty())
        {
            std::ofstream(root.path() / "cpu" / "cpu.cfs_period_us") << c.v1Period;
        }
        EXPECT_EQ(base::process::cgroupCpuLimit(root.path()), c.expected);
    }
}

TEST(CgroupCpuLimitTest, AvailableCpusIsAtLeastOne)
{
    EXPECT_GE(base::process::availableCpus(), 1U);
}
} // namespace
