#include "workerPool.hpp"

#include <atomic>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include <testutils/tempDir.hpp>

#include "cpuCount.hpp"
#include "unixClient.hpp"

namespace
{
using namespace std::chrono_literals;

TEST(WorkerPoolTest, GrowsUnderLoadAndShrinksBackWhenIdle)
{
    httpsrv::WorkerPool pool(1, 3, 50ms);
    EXPECT_EQ(pool.threadCount(), 1U);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started {0};
    std::atomic<int> done {0};
    for (int i = 0; i < 5; ++i)
    {
        pool.enqueue(
            [&, released]
            {
                ++started;
                released.wait();
                ++done;
            });
    }
    while (started < 3)
    {
        std::this_thread::yield();
    }
    EXPECT_EQ(pool.threadCount(), 3U);
    release.set_value();

    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while ((done < 5 || pool.threadCount() > 1) && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(done, 5);
    EXPECT_EQ(pool.threadCount(), 1U);

    // Ended workers are joined; new work gets new ones.
    pool.enqueue([&] { ++done; });
    pool.shutdown();
    EXPECT_EQ(done, 6);
}

TEST(WorkerPoolTest, ShutdownRunsWhatIsQueued)
{
    std::atomic<int> done {0};
    {
        httpsrv::WorkerPool pool(1, 1, 50ms);
        for (int i = 0; i < 10; ++i)
        {
            pool.enqueue([&] { ++done; });
        }
        pool.shutdown();
    }
    EXPECT_EQ(done, 10);
}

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
        EXPECT_EQ(httpsrv::cgroupCpuLimit(root.path()), c.expected);
    }
}

TEST(CgroupCpuLimitTest, BasePoolSizeIsClamped)
{
    const auto base = httpsrv::basePoolSize();
    EXPECT_GE(base, 2U);
    EXPECT_LE(base, 16U);
}
} // namespace
