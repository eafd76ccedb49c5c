// Tests of the schedule times: missed interval slots, daylight-saving days, node scope.
#include <job_registry/schedule.hpp>

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace job_registry::schedule
{
namespace
{
TEST(ScheduleTimes, NextIntervalRunSkipsMissedSlots)
{
    struct Case
    {
        std::int64_t last;
        std::int64_t now;
        std::int64_t interval;
        std::int64_t expected;
    };
    // From 900 the slots are 960 and 1020, and 1020 is the first after 1000. A last run of zero or
    // below counts as none, so the interval starts from now: 1060, not the 1020 that counting from
    // 0 would give. A last value already ahead is returned unchanged, and an interval of zero or
    // less gives 0.
    const Case cases[] {
        {0, 1000, 60, 1060},
        {900, 1000, 60, 1020},
        {1000, 1000, 60, 1060},
        {1100, 1000, 60, 1100},
        {-5, 1000, 60, 1060},
        {900, 1000, 0, 0},
        {900, 1000, -1, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(nextIntervalRun(c.last, c.now, c.interval), c.expected) << c.last << " " << c.interval;
    }
}

// Runs the test body under a time zone, restoring the previous one.
class LocalZone
{
public:
    // The old value is copied because the pointer from getenv may become invalid once setenv runs.
    // TZ belongs to the whole process, so the object must live as long as the times are computed.
    explicit LocalZone(const char* zone)
    {
        if (const char* previous = std::getenv("TZ"))
        {
            m_previous = previous;
            m_had = true;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone()
    {
        if (m_had)
        {
            ::setenv("TZ", m_previous.c_str(), 1);
        }
        else
        {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::string m_previous;
    // Tells an unset TZ from an empty one, since the destructor has to remove the variable in the
    // first case and set it in the second.
    bool m_had {false};
};

TEST(ScheduleTimes, NextDailyRunAcrossDaylightSavingChanges)
{
    const LocalZone zone("Europe/Madrid");
    struct Case
    {
        const char* name;
        std::int64_t now;
        std::int64_t offset;
        std::int64_t expected;
    };
    // 2026-03-29 02:00 CET becomes 03:00 CEST; 2026-10-25 03:00 CEST becomes 02:00 CET.
    const std::int64_t march28Midnight = 1774652400; // 2026-03-28 00:00 +01:00
    const std::int64_t march29Midnight = 1774738800; // 2026-03-29 00:00 +01:00
    // Only 82800 seconds after the previous midnight, a day of 23 hours.
    const std::int64_t march30Midnight = 1774821600; // 2026-03-30 00:00 +02:00
    const std::int64_t october25Midnight = 1792879200; // 2026-10-25 00:00 +02:00
    // 90000 seconds after the previous midnight, a day of 25 hours.
    const std::int64_t october26Midnight = 1792969200; // 2026-10-26 00:00 +01:00
    // The offset counts from local midnight and the result is strictly after now. Adding 86400 to
    // midnight would land at 01:00 after the spring change and at 23:00 the same day after the
    // autumn one. Offsets are clamped to 0 through 86399, so 90000 becomes 86399 and -5 becomes 0.
    const Case cases[] {
        {"before the offset", march28Midnight + 5, 10, march28Midnight + 10},
        {"at the offset", march28Midnight + 10, 10, march28Midnight + 86400 + 10},
        {"day of the spring change", march29Midnight + 10, 10, march30Midnight + 10},
        {"day of the autumn change", october25Midnight + 3600, 10, october26Midnight + 10},
        {"offset above a day", march28Midnight + 5, 90000, march28Midnight + 86399},
        {"negative offset", march28Midnight + 5, -5, march28Midnight + 86400},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(nextDailyRun(c.now, c.offset), c.expected) << c.name;
    }
}

TEST(ScheduleTimes, StartupNextRun)
{
    const std::int64_t now = 1'000'000;
    Schedule sweep {"s", "t", NodeScope::MasterOnly, ScheduleKind::Interval, 225, 0, true};
    struct Case
    {
        const char* name;
        bool hadRow;
        std::int64_t stored;
        bool storedEnabled;
        std::int64_t expected;
    };
    // An overdue time is kept so the missed run is still served. A time further off than one
    // interval is pulled in to now + 225, and a missing row, a stored zero or a schedule that was
    // disabled begins a new interval.
    const Case cases[] {
        {"no row", false, 0, false, now + 225},
        {"stored far ahead", true, now + 10000, true, now + 225},
        {"stored overdue", true, now - 3600, true, now - 3600},
        {"stored zero", true, 0, true, now + 225},
        {"re-enabled", true, now - 3600, false, now + 225},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(startupNextRun(sweep, c.hadRow, c.stored, c.storedEnabled, now), c.expected) << c.name;
    }
    // Without a usable interval there is no limit to apply, so the stored time stands.
    sweep.interval = 0;
    EXPECT_EQ(startupNextRun(sweep, true, now + 10000, true, now), now + 10000);

    const LocalZone zone("UTC");
    const Schedule daily {"d", "t", NodeScope::Any, ScheduleKind::Daily, 0, 10, true};
    // Integer division drops the time of day: 1000000 / 86400 is 11, giving 950400. This is local
    // midnight only because the zone is UTC.
    const std::int64_t midnight = 1'000'000 / 86400 * 86400;
    // A time 20 days ahead is pulled back to today's run at midnight + 10, while the overdue one
    // below is kept.
    EXPECT_EQ(startupNextRun(daily, true, midnight + 20 * 86400, true, midnight + 5), midnight + 10);
    EXPECT_EQ(startupNextRun(daily, true, midnight - 5, true, midnight + 5), midnight - 5);
}

TEST(ScheduleTimes, OnlyAKnownMasterRunsMasterOnlySchedules)
{
    EXPECT_TRUE(nodeAllows(NodeScope::Any, 1));
    EXPECT_TRUE(nodeAllows(NodeScope::Any, -1));
    EXPECT_TRUE(nodeAllows(NodeScope::MasterOnly, 0));
    // The role is 0 for a master, 1 for a worker and -1 when unknown. An unknown role is treated
    // like a worker, so two nodes cannot both run such a schedule by guessing.
    EXPECT_FALSE(nodeAllows(NodeScope::MasterOnly, 1));
    EXPECT_FALSE(nodeAllows(NodeScope::MasterOnly, -1));
}

} // namespace
} // namespace job_registry::schedule
