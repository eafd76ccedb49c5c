// The steady and wall clocks components read, as functions tests can replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace portald::common
{

/// Steady-clock reading in nanoseconds. Components that throttle or expire by
/// time take one so that tests move time instead of waiting for it.
using SteadyClock = std::function<std::int64_t()>;

inline std::int64_t steadyNowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Wall-clock reading, for what is dated or compared with dates from outside;
/// tests give a fixed one.
using SystemClock = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::system_clock::time_point systemNow() noexcept
{
    return std::chrono::system_clock::now();
}

/// A reading in whole seconds (time(), a daemon's own clock) in the nanoseconds of a
/// steady one, as a throttle takes it.
constexpr std::int64_t nsOfSeconds(std::int64_t seconds) noexcept
{
    return seconds * 1'000'000'000;
}

/// Whole seconds since the epoch of a wall-clock reading, as stored and compared.
inline std::int64_t epochSeconds(std::chrono::system_clock::time_point at) noexcept
{
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

/// The wall-clock reading of whole seconds since the epoch (a test's fixed clock).
inline std::chrono::system_clock::time_point TEST_systemAt(std::int64_t epochSeconds) noexcept
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(epochSeconds));
}

} // namespace portald::common
