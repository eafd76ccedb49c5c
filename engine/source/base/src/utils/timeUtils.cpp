// Clock reads, unique nanosecond stamps and the ISO and date texts, cached per second.
#include <base/utils/timeUtils.hpp>

#include <charconv>
#include <ctime>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include <base/utils/stringUtils.hpp>

namespace base::time
{
namespace
{
std::tm brokenDown(std::int64_t seconds, bool utc)
{
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    // Both calls return null when the year doesn't fit the fields of `tm`; that becomes an
    // exception carrying the seconds.
    const bool ok = utc ? ::gmtime_r(&t, &tm) != nullptr : ::localtime_r(&t, &tm) != nullptr;
    if (!ok)
    {
        throw std::out_of_range(fmt::format("Time {} is out of range", seconds));
    }
    return tm;
}

// "%FT%T" of the given second in UTC. Stamps come many to a second (one per
// event): the text of the last second is kept per thread.
const std::string& isoSecondsUtc(std::int64_t seconds)
{
    thread_local std::int64_t cachedSecond = std::numeric_limits<std::int64_t>::min();
    thread_local std::string cached;
    // The empty check forces the first call to format even if the asked second equals the initial
    // marker.
    if (seconds != cachedSecond || cached.empty())
    {
        const auto tm = brokenDown(seconds, true);
        char buffer[64];
        const auto size = std::strftime(buffer, sizeof(buffer), "%FT%T", &tm);
        cached.assign(buffer, size);
        // Set only after the text is stored: if brokenDown throws, the old second and its text
        // still belong together.
        cachedSecond = seconds;
    }
    // The reference points to this thread's cache, and a later call with another second overwrites
    // the text, so use or copy it before calling again.
    return cached;
}

struct FloorSplit
{
    std::int64_t whole;
    std::int64_t remainder;
};

// Rounds towards minus infinity for a positive `unit`, where plain division rounds towards zero.
// With -1 and 1'000'000'000 the division gives 0 and -1, corrected to -1 and 999999999, so the
// fraction printed for times before 1970 is never negative.
FloorSplit floorDiv(std::int64_t value, std::int64_t unit)
{
    auto whole = value / unit;
    auto remainder = value % unit;
    if (remainder < 0)
    {
        --whole;
        remainder += unit;
    }
    return {whole, remainder};
}
} // namespace

std::chrono::system_clock::time_point now()
{
    return std::chrono::system_clock::now();
}

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

std::atomic<std::int64_t>& lastUniqueNanos()
{
    static std::atomic<std::int64_t> last {0};
    return last;
}

std::int64_t nextUniqueNanos(std::atomic<std::int64_t>& last, std::int64_t candidate)
{
    return reserveUniqueNanos(last, candidate, 1);
}

// Reserves `count` consecutive stamps and returns the first. With `last` at 100, candidate 90 and
// count 3 the caller gets 101 to 103 and `last` becomes 103; candidate 500 would give 500 to 502.
// A count below 1 reserves one stamp.
std::int64_t reserveUniqueNanos(std::atomic<std::int64_t>& last, std::int64_t candidate, std::int64_t count)
{
    auto current = last.load(std::memory_order_relaxed);
    std::int64_t first = 0;
    do
    {
        // A failed exchange reloads `current` with the value another thread stored, so the first
        // stamp must be worked out again on each round.
        first = current + 1 > candidate ? current + 1 : candidate;
    } while (!last.compare_exchange_weak(
        current, first + (count > 1 ? count - 1 : 0), std::memory_order_acq_rel, std::memory_order_relaxed));
    return first;
}

std::string formatNanosIso8601(std::int64_t nanos)
{
    // The nine-digit padding below keeps leading zeros: a remainder of 5 prints as .000000005.
    const auto [seconds, remainder] = floorDiv(nanos, 1'000'000'000);
    return fmt::format("{}.{:09d}Z", isoSecondsUtc(seconds), remainder);
}

std::string nowAsIsoString()
{
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    const auto [seconds, remainder] = floorDiv(millis, 1000);
    return fmt::format("{}.{:03d}Z", isoSecondsUtc(seconds), remainder);
}

namespace
{
// Date and time fields with the given separators between them.
std::string dateTimeFields(std::int64_t seconds, bool utc, std::string_view dateSep, std::string_view middle, std::string_view timeSep)
{
    const auto tm = brokenDown(seconds, utc);
    return fmt::format("{:04d}{}{:02d}{}{:02d}{}{:02d}{}{:02d}{}{:02d}",
                       tm.tm_year + 1900,
                       dateSep,
                       tm.tm_mon + 1,
                       dateSep,
                       tm.tm_mday,
                       middle,
                       tm.tm_hour,
                       timeSep,
                       tm.tm_min,
                       timeSep,
                       tm.tm_sec);
}
} // namespace

std::string formatDateTime(std::int64_t seconds, bool utc)
{
    return dateTimeFields(seconds, utc, "/", " ", ":");
}

std::string formatCompactDateTime(std::int64_t seconds, bool utc)
{
    // Without separators the fixed field widths keep the fields apart: 5 March 2024, 07:08:09
    // prints as 20240305070809.
    return dateTimeFields(seconds, utc, "", "", "");
}

std::string currentDateTime()
{
    return formatDateTime(nowSeconds(), true);
}

std::string currentDate(std::string_view separator)
{
    auto dateTime = currentDateTime();
    auto date = dateTime.substr(0, dateTime.find(' '));
    // With "-" the date 2024/03/05 becomes 2024-03-05. For "/" itself replaceAll does nothing,
    // which already is the wanted text.
    utils::replaceAll(date, "/", separator);
    return date;
}

std::string epochSecondsToIso(std::string_view text)
{
    // Empty text and anything but digits, including a minus sign, give an empty result rather than
    // an exception.
    if (!utils::isNumber(text))
    {
        return {};
    }
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // With digits alone left, this catches numbers beyond the int64 range, such as
    // 9223372036854775808.
    if (ec == std::errc::result_out_of_range || end != text.data() + text.size())
    {
        throw std::out_of_range(fmt::format("Epoch seconds '{}' are out of range", text));
    }
    return isoSecondsUtc(seconds) + ".000Z";
}

std::string legacyDateToIso(std::string_view text)
{
    // strptime needs a terminated string, which a view doesn't promise.
    const std::string copy {text};
    std::tm tm {};
    if (::strptime(copy.c_str(), "%Y/%m/%d %H:%M:%S", &tm) == nullptr)
    {
        return {};
    }
    // Let the C library decide whether daylight saving applies at that date.
    tm.tm_isdst = -1;
    // mktime reads the fields as local time, while the result is printed in UTC: in a zone two
    // hours ahead, 2024/03/05 12:00:00 becomes 2024-03-05T10:00:00.000Z.
    const auto t = std::mktime(&tm);
    return isoSecondsUtc(static_cast<std::int64_t>(t)) + ".000Z";
}
} // namespace base::time
