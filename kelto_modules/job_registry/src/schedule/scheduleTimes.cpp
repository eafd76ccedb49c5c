// The next run of a schedule: interval slots, daily local times, the node's scope.
#include <job_registry/schedule.hpp>

#include <algorithm>
#include <ctime>

namespace job_registry::schedule
{
namespace
{
constexpr std::int64_t DAY = 86400;

// Local midnight of the day of tm, days later, plus offset; -1 when it cannot be converted.
std::int64_t midnightPlus(std::tm day, int days, std::int64_t offset)
{
    day.tm_mday += days;
    day.tm_hour = 0;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    const auto midnight = std::mktime(&day);
    return midnight == static_cast<std::time_t>(-1) ? -1 : static_cast<std::int64_t>(midnight) + offset;
}
} // namespace

std::int64_t nextIntervalRun(std::int64_t last, std::int64_t now, std::int64_t interval)
{
    if (interval <= 0)
    {
        return 0;
    }
    if (last <= 0)
    {
        return now + interval;
    }
    if (last > now)
    {
        return last;
    }
    return last + ((now - last) / interval + 1) * interval;
}

std::int64_t nextDailyRun(std::int64_t now, std::int64_t offset)
{
    offset = std::clamp<std::int64_t>(offset, 0, DAY - 1);
    const auto moment = static_cast<std::time_t>(now);
    std::tm local {};
    if (localtime_r(&moment, &local) == nullptr)
    {
        return now + DAY;
    }
    const auto today = midnightPlus(local, 0, offset);
    if (today < 0)
    {
        return now + DAY;
    }
    if (today > now)
    {
        return today;
    }
    const auto tomorrow = midnightPlus(local, 1, offset);
    return tomorrow < 0 ? now + DAY : tomorrow;
}

std::int64_t nextRun(const Schedule& schedule, std::int64_t last, std::int64_t now)
{
    return schedule.kind == ScheduleKind::Daily ? nextDailyRun(now, schedule.dailyOffset)
                                                : nextIntervalRun(last, now, schedule.interval);
}

std::int64_t startupNextRun(const Schedule& schedule,
                            bool hadRow,
                            std::int64_t storedNextRun,
                            bool storedEnabled,
                            std::int64_t now)
{
    const auto fresh = nextRun(schedule, 0, now);
    // A re-enabled schedule starts a fresh cadence.
    if (!hadRow || storedNextRun <= 0 || (schedule.enabled && !storedEnabled))
    {
        return fresh;
    }
    switch (schedule.kind)
    {
        case ScheduleKind::Interval:
            // A shortened interval pulls a far stored time in; an overdue one stays and fires once.
            return schedule.interval <= 0 ? storedNextRun : std::min(storedNextRun, now + schedule.interval);
        case ScheduleKind::Daily: return std::min(fresh, storedNextRun);
    }
    return storedNextRun;
}

bool nodeAllows(NodeScope scope, int workerState)
{
    return scope == NodeScope::Any || workerState == 0;
}

} // namespace job_registry::schedule
