// Tests of the worker pool: growth under load, shrinking when idle, queued work
// at shutdown and the base size under a CPU limit.
#include "workerPool.hpp"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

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

TEST(CgroupCpuLimitTest, BasePoolSizeIsClamped)
{
    const auto base = httpsrv::basePoolSize();
    EXPECT_GE(base, 2U);
    EXPECT_LE(base, 16U);
}
} // namespace
