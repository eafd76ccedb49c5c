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

} // namespace portald::common
