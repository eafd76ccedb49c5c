// Clock reads, strictly increasing nanosecond stamps and date formats for the engine.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::time
{
std::chrono::system_clock::time_point now();

// Whole seconds since the epoch.
std::int64_t nowSeconds();

// Process-wide last stamp handed out by nextUniqueNanos (nanoseconds since the epoch).
std::atomic<std::int64_t>& lastUniqueNanos();

// Stores and returns max(last + 1, candidate): strictly increasing across
// threads even when the clock stands still or steps back.
std::int64_t nextUniqueNanos(std::atomic<std::int64_t>& last, std::int64_t candidate);

// The first of `count` (at least 1) consecutive stamps, all the caller's: the
// first is max(last + 1, candidate) and last becomes the first + count - 1.
// One compare-and-swap for a run of events instead of one an event.
std::int64_t reserveUniqueNanos(std::atomic<std::int64_t>& last, std::int64_t candidate, std::int64_t count);

// "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ" in UTC.
std::string formatNanosIso8601(std::int64_t nanos);

// Current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string nowAsIsoString();

// "YYYY/MM/DD HH:MM:SS", in UTC or local time.
std::string formatDateTime(std::int64_t seconds, bool utc);

// "YYYYMMDDHHMMSS", in UTC or local time.
std::string formatCompactDateTime(std::int64_t seconds, bool utc);

// formatDateTime of the current second in UTC.
std::string currentDateTime();

// Current UTC date with `separator` between year, month and day.
std::string currentDate(std::string_view separator);

// Decimal seconds since the epoch to "YYYY-MM-DDTHH:MM:SS.000Z"; empty when the
// text is not a number. Throws std::out_of_range when it does not fit.
std::string epochSecondsToIso(std::string_view text);

// Leading "YYYY/MM/DD HH:MM:SS" in local time to "YYYY-MM-DDTHH:MM:SS.000Z";
// empty when the text does not start with such a date.
std::string legacyDateToIso(std::string_view text);
} // namespace base::time
