// Tests of LogThrottle on a moved clock: windows, flushes, racing threads, a wall clock
// set back, and ProcessLogThrottle's reset.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <log_throttle/logThrottle.hpp>

using portald::common::LogThrottle;
using portald::common::ThrottleReport;

namespace
{
// Checks the throttle's arithmetic to the second and the nanosecond on a clock that the tests move
// by hand. The fixture's clock starts at 5 s and its interval is 90 s. Some tests move m_now and
// let the throttle read it, others pass a time to record or flush and leave m_now alone. The last
// tests use throttles of their own for the wall clock, the default clock and the process-wide
// reset.
constexpr std::int64_t kSecond = 1'000'000'000;

class LogThrottleTest : public ::testing::Test
{
protected:
    // Declared before m_throttle, whose clock reads it through this. Atomic because the racing
    // threads read it too.
    std::atomic<std::int64_t> m_now {5 * kSecond};
    LogThrottle m_throttle {90 * kSecond, [this] { return m_now.load(); }};
};
} // namespace

TEST_F(LogThrottleTest, FirstReportsSoFarThenFoldsTheWindowIntoTheNext)
{
    // The clock stands at 5 s, less than one interval, so this report shows that a fresh throttle
    // does not take zero for its last report time.
    const auto first = m_throttle.record();
    EXPECT_TRUE(first.report);
    EXPECT_EQ(first.occurrences, 1U);
    EXPECT_EQ(first.suppressed, 0U);
    EXPECT_EQ(first.secondsSincePrevious, -1);
    EXPECT_EQ(first.windowText(), "so far");

    // A thousand steps of 50 ms move the clock by 50 s, well inside the 90 s interval, so each
    // call is held back and counted.
    for (int i = 0; i < 1000; ++i)
    {
        m_now += kSecond / 20;
        const auto quiet = m_throttle.record();
        ASSERT_FALSE(quiet.report);
        ASSERT_EQ(quiet.occurrences, 0U);
        ASSERT_EQ(quiet.secondsSincePrevious, -1);
    }
    // 90.5 s after the first report. The count is the 1000 quiet calls plus this one, and the half
    // second is cut from the window.
    m_now = 5 * kSecond + 90 * kSecond + kSecond / 2;
    const auto later = m_throttle.record();
    EXPECT_TRUE(later.report);
    EXPECT_EQ(later.occurrences, 1001U);
    EXPECT_EQ(later.suppressed, 1000U);
    EXPECT_EQ(later.secondsSincePrevious, 90);
    EXPECT_EQ(later.windowText(), "in the last 90 s");
}

TEST_F(LogThrottleTest, OneNanosecondShortOfTheIntervalStaysQuiet)
{
    ASSERT_TRUE(m_throttle.record().report);
    m_now += 90 * kSecond - 1;
    EXPECT_FALSE(m_throttle.record().report);
    m_now += 1;
    const auto due = m_throttle.record();
    EXPECT_TRUE(due.report);
    // The call one nanosecond short and this one.
    EXPECT_EQ(due.occurrences, 2U);
    EXPECT_EQ(due.secondsSincePrevious, 90);
}

TEST_F(LogThrottleTest, RacingThreadsReportOnceAndLoseNothing)
{
    constexpr int kThreads = 8;
    constexpr int kCalls = 20000;
    std::atomic<int> reports {0};
    std::atomic<std::uint64_t> reported {0};
    std::atomic<bool> go {false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&]
            {
                // Holds the threads until all are created, so that their calls overlap.
                while (!go.load())
                {
                }
                for (int i = 0; i < kCalls; ++i)
                {
                    const auto answer = m_throttle.record();
                    if (answer.report)
                    {
                        ++reports;
                        reported += answer.occurrences;
                    }
                }
            });
    }
    go = true;
    for (auto& thread : threads)
    {
        thread.join();
    }
    // The clock stands still, so after one thread has moved the report time the others either lose
    // the exchange or find themselves 0 s into the interval.
    EXPECT_EQ(reports.load(), 1);

    m_now += 90 * kSecond;
    const auto rest = m_throttle.record();
    ASSERT_TRUE(rest.report);
    // The winning report may have taken more than one occurrence, so the test checks the sum: 8 *
    // 20000 calls and the one after them make 160001.
    EXPECT_EQ(reported.load() + rest.occurrences, std::uint64_t {kThreads} * kCalls + 1);
}

TEST_F(LogThrottleTest, FlushReportsOnlyWhatIsHeldBackOnceTheIntervalIsOver)
{
    EXPECT_FALSE(m_throttle.flush(m_now).report) << "nothing counted yet";
    ASSERT_TRUE(m_throttle.record().report);
    m_now += 200 * kSecond;
    // 200 s have passed, but the report before took the only occurrence, so the count is zero.
    EXPECT_FALSE(m_throttle.flush(m_now).report) << "nothing held back";

    ASSERT_TRUE(m_throttle.record(m_now).report);
    EXPECT_FALSE(m_throttle.record(m_now + kSecond).report);
    EXPECT_FALSE(m_throttle.record(m_now - kSecond).report) << "a clock read before the report is inside it";
    EXPECT_FALSE(m_throttle.flush(m_now + 90 * kSecond - 1).report);
    const auto held = m_throttle.flush(m_now + 90 * kSecond);
    ASSERT_TRUE(held.report);
    // The occurrences at +1 s and -1 s, which were both held back.
    EXPECT_EQ(held.occurrences, 2U);
    EXPECT_EQ(held.secondsSincePrevious, 90);

    // The flush was a report: the next occurrence waits a whole interval again.
    EXPECT_FALSE(m_throttle.record(m_now + 91 * kSecond).report);
    // 89 s after the flush at +90 s. The flush at +180 s is the first that is due, with the one
    // occurrence from +91 s.
    EXPECT_FALSE(m_throttle.flush(m_now + 179 * kSecond).report);
    EXPECT_EQ(m_throttle.flush(m_now + 180 * kSecond).occurrences, 1U);
}

TEST_F(LogThrottleTest, CountedOccurrencesWaitForTheNextReport)
{
    ASSERT_TRUE(m_throttle.record().report);
    // Adds to the count without asking for a report. The record at +90 s then finds these 3 and
    // its own, 4 in all.
    m_throttle.count(3);
    EXPECT_TRUE(m_throttle.holdsBack());
    EXPECT_FALSE(m_throttle.flush(m_now + 89 * kSecond).report);
    const auto due = m_throttle.record(m_now + 90 * kSecond);
    ASSERT_TRUE(due.report);
    EXPECT_EQ(due.occurrences, 4U);
    EXPECT_EQ(due.suppressed, 3U);
}

TEST_F(LogThrottleTest, FlushNowReportsWhatIsHeldBackWithinTheIntervalAndStartsANewOne)
{
    EXPECT_FALSE(m_throttle.flushNow(m_now).report) << "nothing counted yet";
    ASSERT_TRUE(m_throttle.record().report);
    EXPECT_FALSE(m_throttle.flushNow(m_now + kSecond).report) << "nothing held back";

    EXPECT_FALSE(m_throttle.record(m_now + 2 * kSecond).report);
    // Only 7 s after the report, where flush would still stay quiet.
    const auto now = m_throttle.flushNow(m_now + 7 * kSecond);
    ASSERT_TRUE(now.report);
    EXPECT_EQ(now.occurrences, 1U);
    EXPECT_EQ(now.secondsSincePrevious, 7);
    // 96 - 7 is 89 s and stays quiet, 97 - 7 is 90 s and reports.
    EXPECT_FALSE(m_throttle.record(m_now + 96 * kSecond).report) << "the interval runs from the flush";
    EXPECT_TRUE(m_throttle.record(m_now + 97 * kSecond).report);
}

TEST_F(LogThrottleTest, RestartDropsWhatIsHeldBackAndWaitsAWholeInterval)
{
    ASSERT_TRUE(m_throttle.record().report);
    m_throttle.count(5);
    m_throttle.restart(m_now + 10 * kSecond);
    EXPECT_FALSE(m_throttle.holdsBack());
    EXPECT_FALSE(m_throttle.record(m_now + 99 * kSecond).report);
    const auto due = m_throttle.record(m_now + 100 * kSecond);
    ASSERT_TRUE(due.report);
    // The occurrences at +99 s and +100 s. The 5 counted before the restart are gone, and the
    // window of 90 s runs from the restart at +10 s.
    EXPECT_EQ(due.occurrences, 2U);
    EXPECT_EQ(due.secondsSincePrevious, 90);
}

// The same step back of 5 s is held back on a steady clock, where it can only be a late reading,
// and reported at once on a wall clock.
TEST(LogThrottleClock, AReadingBeforeTheLastReportIsASetBackWallClockOnlyForAWallClock)
{
    constexpr std::int64_t kStart = 1000 * kSecond;
    const struct
    {
        portald::common::ThrottleClock kind;
        bool reports;
    } cases[] = {{portald::common::ThrottleClock::Steady, false}, {portald::common::ThrottleClock::Wall, true}};
    for (const auto& test : cases)
    {
        // A null clock makes the constructor fall back to the real one, which is not read here
        // because each record is given its time.
        portald::common::ProcessLogThrottle throttle {60 * kSecond, nullptr, test.kind};
        ASSERT_TRUE(throttle.record(kStart).report);
        const auto back = throttle.record(kStart - 5 * kSecond);
        EXPECT_EQ(back.report, test.reports);
        if (back.report)
        {
            EXPECT_EQ(back.occurrences, 1U);
            EXPECT_EQ(back.windowText(), "so far");
            // The last report time is now kStart - 5 s, so +54 s is 59 s later and +55 s is the
            // full 60 s.
            EXPECT_FALSE(throttle.record(kStart + 54 * kSecond).report) << "the interval runs from the set-back one";
            EXPECT_TRUE(throttle.record(kStart + 55 * kSecond).report);
        }
    }
}

TEST(LogThrottleDefaults, RealClockReportsTheFirstOccurrence)
{
    LogThrottle throttle;
    EXPECT_TRUE(throttle.record().report);
    // Relies on the default interval being longer than the gap between these two calls.
    EXPECT_FALSE(throttle.record().report);
}

TEST(ProcessLogThrottle, TestsForgetWhatEveryLiveOneCounted)
{
    portald::common::ProcessLogThrottle first;
    portald::common::ProcessLogThrottle second;
    {
        // Gone before the reset: it is no longer reached.
        portald::common::ProcessLogThrottle gone;
        EXPECT_TRUE(gone.record().report);
    }
    EXPECT_TRUE(first.record().report);
    // Held back, so the reset has a count to drop as well as a report time.
    EXPECT_FALSE(first.record().report);
    EXPECT_TRUE(second.record().report);

    portald::common::ProcessLogThrottle::TEST_forgetAll();
    const auto again = first.record();
    EXPECT_TRUE(again.report);
    // 1 and not 2: the occurrence held back before the reset is forgotten.
    EXPECT_EQ(again.occurrences, 1U);
    EXPECT_EQ(again.secondsSincePrevious, -1);
    EXPECT_TRUE(second.record().report);
}
