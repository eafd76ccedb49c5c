// Checks UTC date texts by shape and calendar, and the date_nanos range.
#include <schemf/dateValidators.hpp>

#include <chrono>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

#include <date/date.h>
#include <hlp/dateFields.hpp>

namespace schemf::validators
{
namespace
{
// Both validators run the same path: checkDate takes the string, parseUtcDateTime tests its
// characters with hasShape and then its calendar values by stream parsing. An empty optional means
// the value is accepted. The date_nanos validator also asks checkDate for the parsed result and
// compares it with the two limits below. Day and time of day stay apart, so a year such as 9999 is
// compared without overflowing a 64-bit nanosecond count.
constexpr std::string_view kNotString = "Value is not a string";
constexpr std::string_view kInvalid = "Invalid date";
const std::string kFormat = "%Y-%m-%dT%H:%M:%SZ";
constexpr std::string_view kOutOfNanos =
    "Date out of the date_nanos range [1970-01-01T00:00:00Z, 2262-04-11T23:47:16.854775807Z]";

// Last day and time of day that signed 64-bit nanoseconds since the epoch hold.
constexpr uint64_t kLastNanosDay = 106751;
// 23:47:16.854775807 as nanoseconds: 23 * 3600 + 47 * 60 + 16 = 85636 seconds, then the fraction.
constexpr int64_t kLastNanosTimeOfDay = 85636854775807;

struct UtcDateTime
{
    date::sys_days day;
    std::chrono::nanoseconds timeOfDay;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "DDDD-DD-DDTDD:DD:DD", an optional "." with digits, then exactly "Z" or "Zulu".
bool hasShape(std::string_view text)
{
    constexpr std::string_view pattern = "DDDD-DD-DDTDD:DD:DD";
    // The extra character leaves room for the designator and makes text[pos] below a valid read.
    if (text.size() < pattern.size() + 1)
    {
        return false;
    }
    for (size_t i = 0; i < pattern.size(); ++i)
    {
        if (pattern[i] == 'D' ? !isDigit(text[i]) : text[i] != pattern[i])
        {
            return false;
        }
    }
    size_t pos = pattern.size();
    if (text[pos] == '.')
    {
        const size_t digits = ++pos;
        while (pos < text.size() && isDigit(text[pos]))
        {
            ++pos;
        }
        if (pos == digits)
        {
            return false;
        }
    }
    // The tail is compared whole because the stream parse stops at "Z" and would not notice what
    // follows it.
    const auto designator = text.substr(pos);
    return designator == "Z" || designator == "Zulu";
}

std::optional<UtcDateTime> parseUtcDateTime(std::string_view text)
{
    if (!hasShape(text))
    {
        return std::nullopt;
    }
    std::istringstream stream {std::string(text)};
    stream.imbue(std::locale::classic());
    date::fields<std::chrono::nanoseconds> fields;
    hlp::readDateFields(stream, kFormat, fields);
    // The shape test lets 2023-02-29 or a time of 24:00:00 through; these checks refuse them.
    if (stream.fail() || !fields.ymd.year().ok() || !fields.ymd.ok() || !fields.has_tod
        || !fields.tod.in_conventional_range())
    {
        return std::nullopt;
    }
    return UtcDateTime {date::sys_days(fields.ymd), fields.tod.to_duration()};
}

std::optional<base::Error> checkDate(const json::Json& value, UtcDateTime* parsed)
{
    const auto text = value.getString();
    if (!text)
    {
        return base::Error {std::string(kNotString)};
    }
    auto result = parseUtcDateTime(*text);
    if (!result)
    {
        return base::Error {std::string(kInvalid)};
    }
    // Written only on success, so a caller may read its result only when no error came back.
    if (parsed != nullptr)
    {
        *parsed = *result;
    }
    return std::nullopt;
}
} // namespace

ValueValidator getDateValidator()
{
    return [](const json::Json& value) { return checkDate(value, nullptr); };
}

ValueValidator getDateNanosValidator()
{
    return [](const json::Json& value) -> std::optional<base::Error>
    {
        UtcDateTime parsed;
        if (auto error = checkDate(value, &parsed))
        {
            return error;
        }
        // Taken as unsigned, days before 1970 wrap beyond the last day.
        const auto day = static_cast<uint64_t>(parsed.day.time_since_epoch().count());
        // 1969-12-31 is day -1, which becomes the largest uint64_t. On day 106751 a fraction of
        // .854775807 still passes and .854775808 does not.
        if (day > kLastNanosDay || (day == kLastNanosDay && parsed.timeOfDay.count() > kLastNanosTimeOfDay))
        {
            return base::Error {std::string(kOutOfNanos)};
        }
        return std::nullopt;
    };
}
} // namespace schemf::validators
