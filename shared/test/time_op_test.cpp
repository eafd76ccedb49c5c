// Tests of the log time stamp and of timespec arithmetic across leap years.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <shared/time_op.h>

namespace
{
// Checks the time calls against fixed values where possible and otherwise against clock readings
// taken around the call. The stamp test builds its time from local fields with mktime, so the
// expected text holds in any time zone.
TEST(LogTimestamp, LocalTimeYearFirstWithTwoDigitFields)
{
    struct tm local {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    char* text = w_get_timestamp(mktime(&local));
    EXPECT_STREQ(text, "2024/03/05 07:08:09");
    free(text);
}
} // namespace

namespace
{
TEST(TimeArithmetic, TimespecLeapYearsAndStamps)
{
    struct timespec a {1, 900000000};
    struct timespec b {3, 100000000};
    EXPECT_DOUBLE_EQ(w_timespec_diff(&a, &b), 1.2);
    // 3.1 s less 1.9 s: the nanoseconds would fall to -800000000, so one second is borrowed,
    // leaving 1 s and 200000000 ns.
    w_timespec_sub(&b, &a);
    EXPECT_EQ(b.tv_sec, 1);
    EXPECT_EQ(b.tv_nsec, 200000000);
    for (const int year : {2000, 2024})
    {
        EXPECT_EQ(w_is_leap_year(year), 1) << year;
    }
    // 1900 is divisible by 100 but not by 400, unlike 2000.
    for (const int year : {1900, 2023})
    {
        EXPECT_EQ(w_is_leap_year(year), 0) << year;
    }
    char stamp[64];
    w_utc_iso_timestamp(stamp, sizeof stamp);
    EXPECT_TRUE(::testing::internal::RE::FullMatch(stamp,
                                                   "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"))
        << stamp;
    const time_t past = time(nullptr) - 10;
    // The target has passed, so the result must be the current time, not the target.
    EXPECT_GE(w_sleep_until(past), past + 10);
}

// Uptime counts the monotonic clock's seconds, which a change of the wall clock leaves alone.
TEST(TimeArithmetic, UptimeIsTheMonotonicClocksSeconds)
{
    struct timespec before {};
    struct timespec after {};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const int64_t uptime = w_uptime_seconds();
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(uptime, before.tv_sec);
    EXPECT_LE(uptime, after.tv_sec);
}

TEST(TimeArithmetic, SleepWaitsAtLeastItsMilliseconds)
{
    struct timespec before {};
    struct timespec after {};
    clock_gettime(CLOCK_MONOTONIC, &before);
    w_sleep_ms(20);
    clock_gettime(CLOCK_MONOTONIC, &after);
    // The nanosecond part may be negative: from 1.990 to 2.015 it is 1000 - 975 = 25 ms.
    EXPECT_GE((after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000, 20);
}
} // namespace
