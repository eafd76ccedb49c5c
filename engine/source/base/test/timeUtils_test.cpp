// Tests of the time helpers: unique stamps across threads, ISO and date texts, time zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <base/utils/timeUtils.hpp>

using namespace base::time;

namespace
{
// Runs the test body in a fixed time zone and puts the previous one back.
class TimeZoneGuard
{
public:
    // Copies the old value before setenv replaces it, since the pointer from getenv need not stay
    // valid. tzset makes the C library read the new zone.
    explicit TimeZoneGuard(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
        {
            m_old = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Removes the variable if it wasn't set before, so later tests see the environment as it was,
    // and has the zone read again.
    ~TimeZoneGuard()
    {
        if (m_old)
        {
            ::setenv("TZ", m_old->c_str(), 1);
        }
        else
        {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Unset means that TZ didn't exist when the guard was made.
    std::optional<std::string> m_old;
};
} // namespace

TEST(TimeUtilsUnique, LargerOfNextAndCandidate)
{
    std::atomic<std::int64_t> last {100};
    // The stamp is the larger of last + 1 and the candidate: 101 beats 50, 500 beats 102, and a
    // repeated 500 yields 501.
    EXPECT_EQ(nextUniqueNanos(last, 50), 101);
    EXPECT_EQ(nextUniqueNanos(last, 500), 500);
    EXPECT_EQ(nextUniqueNanos(last, 500), 501);
    EXPECT_EQ(last.load(), 501);
    // A run of stamps: its first, and the last of it kept.
    EXPECT_EQ(reserveUniqueNanos(last, 0, 10), 502);
    // Ten stamps from 502 end at 511, and that last one is what is stored.
    EXPECT_EQ(last.load(), 511);
    EXPECT_EQ(reserveUniqueNanos(last, 1000, 5), 1000);
    // The run of five took 1000 to 1004, so the next free stamp is 1005.
    EXPECT_EQ(nextUniqueNanos(last, 0), 1005);
}

TEST(TimeUtilsUnique, DistinctAcrossThreadsWithStandingClock)
{
    // The workers pass the same candidate, 1000, as if the clock stood still, so distinct stamps
    // can come only from the shared atomic.
    std::atomic<std::int64_t> last {0};
    constexpr int threads = 4;
    constexpr int perThread = 5000;
    std::vector<std::vector<std::int64_t>> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        // The worker's number is captured by value because the loop goes on changing t. Each
        // worker appends only to its own vector, so no lock is needed.
        workers.emplace_back(
            [&, t]
            {
                for (int i = 0; i < perThread; ++i)
                {
                    // Single stamps and runs of three, mixed.
                    if (i % 2 == 0)
                    {
                        seen[t].push_back(nextUniqueNanos(last, 1000));
                        continue;
                    }
                    const auto first = reserveUniqueNanos(last, 1000, 3);
                    seen[t].insert(seen[t].end(), {first, first + 1, first + 2});
                }
            });
    }
    for (auto& w : workers)
    {
        // The vectors may be read only after the workers have ended.
        w.join();
    }
    std::set<std::int64_t> all;
    for (const auto& values : seen)
    {
        for (std::size_t i = 1; i < values.size(); ++i)
        {
            // Within one thread the stamps must also rise, not merely differ.
            EXPECT_LT(values[i - 1], values[i]);
        }
        all.insert(values.begin(), values.end());
    }
    // Each pair of rounds yields 1 + 3 = 4 stamps, so 4 threads with 2500 pairs give 40,000. The
    // set drops duplicates, so a single repeated stamp would make it smaller.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * (perThread / 2) * 4));
    EXPECT_EQ(&lastUniqueNanos(), &lastUniqueNanos());
}

TEST(TimeUtilsFormat, NanosIso8601WithFloorSemantics)
{
    EXPECT_EQ(formatNanosIso8601(1), "1970-01-01T00:00:00.000000001Z");
    // Rounds down for negative values: -1 is second -1 plus 999,999,999 nanoseconds, not second 0
    // with a negative fraction.
    EXPECT_EQ(formatNanosIso8601(-1), "1969-12-31T23:59:59.999999999Z");
    EXPECT_EQ(formatNanosIso8601(1'700'000'000'123'456'789), "2023-11-14T22:13:20.123456789Z");
}

TEST(TimeUtilsFormat, DateTimeForms)
{
    EXPECT_EQ(formatDateTime(0, true), "1970/01/01 00:00:00");
    EXPECT_EQ(formatCompactDateTime(1'700'000'000, true), "20231114221320");
    {
        TimeZoneGuard zone("Europe/Madrid");
        // Madrid is one hour ahead of UTC in November, so 22:13:20 reads 23:13:20.
        EXPECT_EQ(formatDateTime(1'700'000'000, false), "2023/11/14 23:13:20");
    }

    const auto iso = nowAsIsoString();
    // 19 characters of date and time, a dot, three digits of milliseconds and the Z make 24.
    ASSERT_EQ(iso.size(), 24U) << iso;
    EXPECT_EQ(iso[19], '.');
    EXPECT_EQ(iso.back(), 'Z');

    const auto date = currentDate("-");
    ASSERT_EQ(date.size(), 10U);
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[7], '-');
    EXPECT_EQ(currentDateTime().size(), 19U);
}

TEST(TimeUtilsEpoch, SecondsTextToIso)
{
    EXPECT_EQ(epochSecondsToIso("0"), "1970-01-01T00:00:00.000Z");
    // Text that isn't all digits gives an empty string, whereas digits too large for the
    // conversion throw, as the last check shows.
    EXPECT_EQ(epochSecondsToIso("12a"), "");
    EXPECT_EQ(epochSecondsToIso(""), "");
    EXPECT_EQ(epochSecondsToIso("-5"), "");
    // Past the signed 32-bit range.
    EXPECT_EQ(epochSecondsToIso("2147483648"), "2038-01-19T03:14:08.000Z");
    EXPECT_EQ(epochSecondsToIso("4102444800"), "2100-01-01T00:00:00.000Z");
    EXPECT_THROW(epochSecondsToIso("99999999999999999999"), std::out_of_range);
}

TEST(TimeUtilsLegacy, LocalDateFollowsDaylightSaving)
{
    TimeZoneGuard zone("Europe/Madrid");
    // In January the zone is one hour ahead of UTC, in July two, so the same local noon gives
    // 11:00 and 10:00.
    EXPECT_EQ(legacyDateToIso("2024/01/15 12:00:00"), "2024-01-15T11:00:00.000Z");
    EXPECT_EQ(legacyDateToIso("2024/07/01 12:00:00"), "2024-07-01T10:00:00.000Z");
    EXPECT_EQ(legacyDateToIso("2024/07/01 12:00:00 trailing text"), "2024-07-01T10:00:00.000Z");
    EXPECT_EQ(legacyDateToIso("2024-07-01 12:00:00"), "");
    EXPECT_EQ(legacyDateToIso(""), "");
}
