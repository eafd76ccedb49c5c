// LogThrottle and ProcessLogThrottle: a repeated log line reported once per interval
// with the count of those held back.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <kelto_clock/steadyClock.hpp>

namespace portald::common
{

/// Answer of one `LogThrottle::record`.
struct ThrottleReport
{
    bool report {false};
    std::uint64_t suppressed {0};              ///< occurrences folded in besides this one
    std::uint64_t occurrences {0};             ///< since the previous report, this one included
    std::int64_t secondsSincePrevious {-1};    ///< -1: no previous report, or no report now; below 0
                                               ///< also when a wall clock was set back

    /// "so far" for a first report (or one after the clock was set back), else
    /// "in the last <seconds> s".
    std::string windowText() const;
};

/// What a reading before the last report means.
enum class ThrottleClock
{
    Steady, ///< a caller read the clock before another reported: inside the interval
    Wall,   ///< the clock was set back: the interval is over
};

/// Counts the occurrences of one repeated condition and lets one report through
/// per interval; lock-free, so it is called on every occurrence.
class LogThrottle
{
public:
    static constexpr std::int64_t kNeverReported = -(std::int64_t {1} << 62);
    static constexpr std::int64_t kDefaultIntervalNs = 90'000'000'000;

    explicit LogThrottle(std::int64_t intervalNs = kDefaultIntervalNs, SteadyClock clock = steadyNowNs,
                         ThrottleClock kind = ThrottleClock::Steady);

    LogThrottle(const LogThrottle&) = delete;
    LogThrottle& operator=(const LogThrottle&) = delete;

    /// Counts one occurrence; reports when the interval has passed and this
    /// caller wins the report. Never blocks, never throws.
    ThrottleReport record() noexcept;

    /// The same, for a caller that read the steady clock itself (nanoseconds).
    ThrottleReport record(std::int64_t nowNs) noexcept;

    /// Reports the occurrences held back, without counting a new one, once the
    /// interval since the last report has passed; nothing while none is held.
    ThrottleReport flush(std::int64_t nowNs) noexcept;

    /// The same whatever the interval, for a report that cannot wait (a stop, a
    /// recovery); it starts a new interval.
    ThrottleReport flushNow(std::int64_t nowNs) noexcept;

    /// Counts occurrences without a report: the next record or flush tells them.
    void count(std::uint64_t occurrences = 1) noexcept { m_count.fetch_add(occurrences); }

    /// Drops what is held back and starts a new interval, as after a report: for
    /// occurrences another line has told.
    void restart(std::int64_t nowNs) noexcept;

    /// Whether occurrences wait for a report.
    bool holdsBack() const noexcept { return m_count.load() != 0; }

protected:
    /// Back to a throttle that has counted nothing and never reported.
    void forget() noexcept;

private:
    ThrottleReport reportAt(std::int64_t now, bool whateverTheInterval = false) noexcept;

    const std::int64_t m_intervalNs;
    const SteadyClock m_clock;
    const ThrottleClock m_kind;
    std::atomic<std::int64_t> m_lastReportNs {kNeverReported};
    std::atomic<std::uint64_t> m_count {0};
};

/// A LogThrottle that lives as long as the process: the static of a free
/// function or a handler, shared by every instance of it. Tests forget what all
/// of them counted, so none depends on which test of the process ran first.
class ProcessLogThrottle : public LogThrottle
{
public:
    explicit ProcessLogThrottle(std::int64_t intervalNs = kDefaultIntervalNs, SteadyClock clock = steadyNowNs,
                                ThrottleClock kind = ThrottleClock::Steady);
    ~ProcessLogThrottle();

    ProcessLogThrottle(const ProcessLogThrottle&) = delete;
    ProcessLogThrottle& operator=(const ProcessLogThrottle&) = delete;

    /// Every live one as if the process had just started.
    static void TEST_forgetAll() noexcept;
};

} // namespace portald::common
