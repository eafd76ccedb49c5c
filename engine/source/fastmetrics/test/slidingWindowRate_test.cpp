// Tests of the sliding-window rate on a test clock: window averages, bucket reuse, early
// seconds and concurrent writers.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fastmetrics/slidingWindowRate.hpp>

using fastmetrics::SlidingWindowRate;

namespace
{
// The test clocks count whole seconds.
constexpr std::int64_t SECOND = 1'000'000'000;

class SlidingWindowRateTest : public ::testing::Test
{
protected:
    std::int64_t m_now {5000};
    SlidingWindowRate m_rate {[this] { return m_now * SECOND; }};
};

TEST_F(SlidingWindowRateTest, AveragesOverEachWindow)
{
    EXPECT_EQ(m_rate.rate(60), 0.0);
    for (int i = 0; i < 120; ++i)
    {
        m_rate.record();
    }
    EXPECT_DOUBLE_EQ(m_rate.rate(60), 2.0);
    EXPECT_DOUBLE_EQ(m_rate.rate(300), 0.4);
    EXPECT_NEAR(m_rate.rate(1800), 0.0667, 1e-4);

    // A minute later the events are out of the one-minute window only.
    m_now += 60;
    m_rate.record(60);
    EXPECT_DOUBLE_EQ(m_rate.rate(60), 1.0);
    EXPECT_DOUBLE_EQ(m_rate.rate(300), 0.6);
}

TEST_F(SlidingWindowRateTest, ABucketCountsOnlyItsLatestSecond)
{
    m_rate.record(10);
    m_now += SlidingWindowRate::BUCKETS;
    m_rate.record(3);
    EXPECT_DOUBLE_EQ(m_rate.rate(60), 3.0 / 60);
    // A late flush for the second the bucket held before is dropped.
    m_rate.recordAt(m_now - SlidingWindowRate::BUCKETS, 100);
    EXPECT_DOUBLE_EQ(m_rate.rate(60), 3.0 / 60);
    m_rate.recordAt(m_now - 1, 57);
    EXPECT_DOUBLE_EQ(m_rate.rate(60), 1.0);
}

TEST_F(SlidingWindowRateTest, EarlySecondsAreNotReadBeforeTheClockStart)
{
    m_now = 2;
    m_rate.record(30);
    EXPECT_DOUBLE_EQ(m_rate.rate(60), 0.5);
}

TEST(SlidingWindowRate, ConcurrentWritersAddUp)
{
    std::int64_t now = 100;
    SlidingWindowRate rate([&now] { return now * SECOND; });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
    {
        writers.emplace_back(
            [&rate]
            {
                for (int i = 0; i < 15000; ++i)
                {
                    rate.record();
                }
            });
    }
    for (auto& writer : writers)
    {
        writer.join();
    }
    EXPECT_DOUBLE_EQ(rate.rate(60), 1000.0);
}
} // namespace
