// epoch_to_date and date_to_epoch: calendar bounds, microsecond rounding, formats and zones.
#include "builders/helpers/dateConversion.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/jsonDotPath.hpp>
#include <hlp/dateFields.hpp>
#include <schemf/type.hpp>

#include "builders/helpers/argReader.hpp"
#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<const json::Json>;

// Used when the call gives no format. It ends in a literal Z rather than a zone or offset
// directive.
constexpr const char* DEFAULT_FORMAT = "%Y-%m-%dT%H:%M:%SZ";
constexpr std::size_t MAX_FORMAT = 64;
// This is 2^63, and the check against it is strict: an epoch of exactly 2^63 passes it and is then
// refused by epochText's day range, with the other trace text.
constexpr double EPOCH_LIMIT = 9223372036854775808.0;
constexpr int64_t NANOS_PER_DAY = 86400LL * 1000000000LL;

// Day numbers of the calendar's first and last days.
const auto FIRST_DAY = date::sys_days(date::year::min() / 1 / 1).time_since_epoch().count();
const auto LAST_DAY = date::sys_days(date::year::max() / 12 / 31).time_since_epoch().count();

// The date text of a count of seconds; empty outside the calendar's years.
std::string epochText(double epoch)
{
    constexpr int64_t MICROS_PER_DAY = 86400LL * 1000000LL;
    // Floor, not truncation, puts negative epochs in the day before: -1 gives day -1 with 86399
    // seconds left, which prints as 1969-12-31T23:59:59.000000Z.
    double day = std::floor(epoch / 86400);
    // Rounded to the printed microseconds first, so the time of day stays in
    // [0, 86400): a tiny negative epoch is the last microsecond or midnight.
    auto micros = static_cast<int64_t>(std::round((epoch - 86400 * day) * 1e6));
    // The division can round up to the next whole day when the epoch lies just below it, which
    // leaves a negative remainder; borrowing a day brings the time back into range.
    if (micros < 0)
    {
        micros += MICROS_PER_DAY;
        day -= 1;
    }
    else if (micros >= MICROS_PER_DAY)
    {
        // Rounding can reach a full day: -1e-7 gives day -1 and 86399.9999999 seconds, which round
        // to 86400000000 microseconds, so the carry prints 1970-01-01T00:00:00.000000Z.
        micros -= MICROS_PER_DAY;
        day += 1;
    }
    // Tested after the carry and borrow, which may move the day, and before the cast to int below,
    // which is undefined for a double that int can't hold.
    if (day < FIRST_DAY || day > LAST_DAY)
    {
        return {};
    }
    const date::year_month_day ymd {date::sys_days(date::days(static_cast<int>(day)))};
    // For example, 45296789012 microseconds split into 12 hours, 34 minutes and 56789012
    // microseconds, printed as 12:34:56.789012.
    const auto hours = micros / 3'600'000'000LL;
    const auto minutes = micros / 60'000'000LL % 60;
    const auto secondMicros = micros % 60'000'000LL;
    const int year = static_cast<int>(ymd.year());
    // The sign is printed apart because a width of four would count it: year -5 comes out as
    // -0005, not -005.
    return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                       year < 0 ? "-" : "",
                       std::abs(year),
                       static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()),
                       hours,
                       minutes,
                       secondMicros / 1'000'000,
                       secondMicros % 1'000'000);
}
} // namespace

// Checks the argument and formats the trace texts once, while the helper is built; the returned
// function then reads the number, converts it through epochText and picks a text.
MapOp opBuilderHelperDateFromEpochTime(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 1);
    utils::assertRef(args);
    const auto& source = *detail::asReference(args, 0);
    if (const auto type = detail::schemaJsonType(buildCtx->validator(), source.dotPath());
        type && *type != json::Json::Type::Number)
    {
        throw std::runtime_error(fmt::format("Expected 'number' reference but got reference '{}' of type '{}'",
                                             source.dotPath(),
                                             json::typeToString(*type)));
    }

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    const auto& field = source.dotPath();
    return [trace,
            path = source.jsonPath(),
            success = detail::traceText(trace, "{} -> Success", opName),
            missing = detail::traceText(trace, "{} -> Reference '{}' not found", opName, field),
            notNumber = detail::traceText(trace, "{} -> Reference '{}' is not a number", opName, field),
            tooLarge = detail::traceText(trace, "{} -> Epoch number is too large", opName),
            invalid = detail::traceText(
                trace, "{} -> Reference '{}' does not hold a valid integer epoch number", opName, field)](
               const EventPtr& event) -> Result<json::Json>
    {
        if (!event->exists(path))
        {
            return detail::fail(json::Json {}, trace, missing);
        }
        const auto epoch = event->getNumberAsDouble(path);
        if (!epoch)
        {
            return detail::fail(json::Json {}, trace, notNumber);
        }
        if (*epoch > EPOCH_LIMIT)
        {
            return detail::fail(json::Json {}, trace, tooLarge);
        }
        const auto text = epochText(*epoch);
        if (text.empty())
        {
            return detail::fail(json::Json {}, trace, invalid);
        }
        json::Json result;
        result.setString(text, "");
        return detail::succeed(std::move(result), trace, success);
    };
}

namespace
{
// date_to_epoch's refusals, in the order it checks them.
constexpr detail::FieldRule DATE_SOURCE {detail::kinds({schemf::Type::DATE, schemf::Type::DATE_NANOS}),
                                         std::nullopt,
                                         "Expected 'date' reference but got reference '{path}' of type '{kind}'"};
constexpr detail::LiteralRule FORMAT {json::Json::Type::String, "date_to_epoch format must be a string literal"};

// The source field and the format its dates are read with.
std::string readEpochArgs(const OpArgs& args, const schemf::IValidator& validator)
{
    utils::assertSize(args, 1, 2);
    utils::assertRef(args, 0);
    if (args.size() == 2)
    {
        utils::assertValue(args, 1);
    }
    detail::checkField(validator, *detail::asReference(args, 0), DATE_SOURCE);
    if (args.size() < 2)
    {
        return DEFAULT_FORMAT;
    }
    auto format = *detail::readLiteral(args, 1, FORMAT).getString();
    if (format.empty())
    {
        throw std::runtime_error("date_to_epoch format must be a non-empty string");
    }
    if (format.size() > MAX_FORMAT)
    {
        throw std::runtime_error(fmt::format("date_to_epoch format exceeds maximum length '{}'", MAX_FORMAT));
    }
    return format;
}

// Turns the text into local nanoseconds, then subtracts the zone's or the text's offset:
// 2024-01-01T00:00:00 at +02:00 is 1704067200 - 7200 = 1704060000 seconds.
MapOp buildDateToEpoch(const Reference& source, std::string format, const IBuildCtx& buildCtx)
{
    const bool trace = buildCtx.isTraceable();
    const auto& opName = buildCtx.context().opName;
    const auto& field = source.dotPath();
    // Named outside the capture list because the gap and fold texts extend it.
    const auto invalid = detail::traceText(trace, "{} -> Invalid date/time per format", opName);
    return [trace,
            format = std::move(format),
            pointer = json::makeJsonPointer(source.jsonPath().c_str()),
            success = detail::traceText(trace, "{} -> Success", opName),
            missing = detail::traceText(trace, "{} -> Reference '{}' not found", opName, field),
            notString = detail::traceText(trace, "{} -> Reference '{}' is not a string", opName, field),
            invalid,
            gap = detail::traceText(trace, "{} (DST gap)", invalid),
            fold = detail::traceText(trace, "{} (DST fold)", invalid),
            outOfRange = detail::traceText(trace, "{} -> Epoch number is out of range", opName),
            zoneFailure = detail::traceText(trace, "{} -> Time zone not found/unsupported in tzdb", opName)](
               const EventPtr& event) -> Result<json::Json>
    {
        auto read = detail::readString(*event, pointer, trace, missing, notString);
        if (auto* failed = std::get_if<Result<json::Json>>(&read))
        {
            return std::move(*failed);
        }
        const auto text = std::get<std::string_view>(read);

        std::istringstream stream {std::string(text)};
        // Keeps the process's global locale from changing how names and digits are read.
        stream.imbue(std::locale::classic());
        date::fields<std::chrono::nanoseconds> fields;
        std::string zone;
        std::chrono::minutes offset {0};
        hlp::readDateFields(stream, format, fields, &zone, &offset);
        // fail() is asked before peek(), because peeking at a stream already at its end sets the
        // fail bit itself. The peek refuses trailing text, and ok() refuses days such as 30
        // February.
        if (stream.fail() || stream.peek() != std::char_traits<char>::eof() || !fields.ymd.ok() ||
            (fields.has_tod && !fields.tod.in_conventional_range()))
        {
            return detail::fail(json::Json {}, trace, invalid);
        }

        // Local time in nanoseconds since 1970-01-01T00:00:00, range-checked.
        int64_t local = 0;
        const int64_t days = date::sys_days(fields.ymd).time_since_epoch().count();
        // Nanoseconds in 64 bits reach about 106751 days either side of 1970: 2300-01-01 is day
        // 120530, so the product overflows and the date is refused.
        if (__builtin_mul_overflow(days, NANOS_PER_DAY, &local) ||
            __builtin_add_overflow(local, static_cast<int64_t>(fields.tod.to_duration().count()), &local))
        {
            return detail::fail(json::Json {}, trace, outOfRange);
        }

        int64_t offsetNanos = 0;
        // A zone name wins over a numeric offset read from the same text.
        if (!zone.empty())
        {
            try
            {
                // Floor keeps a time before 1970 in its own second: half a second before the epoch
                // becomes -1, where a cast would give 0.
                const auto localSeconds = std::chrono::floor<std::chrono::seconds>(
                    date::local_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(local)));
                const auto info = date::locate_zone(zone)->get_info(localSeconds);
                // Clocks going forward skip this local time, so no instant matches it.
                if (info.result == date::local_info::nonexistent)
                {
                    return detail::fail(json::Json {}, trace, gap);
                }
                // Clocks going back show this local time twice, and neither instant is preferred
                // over the other.
                if (info.result == date::local_info::ambiguous)
                {
                    return detail::fail(json::Json {}, trace, fold);
                }
                // A unique local time has its one offset in first.
                offsetNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(info.first.offset).count();
            }
            catch (const std::exception&)
            {
                // Lands here when locate_zone doesn't know the name; the name is formatted into
                // the text only when tracing.
                return trace ? detail::fail(json::Json {}, trace, fmt::format("{} ('{}')", zoneFailure, zone))
                             : detail::fail(json::Json {}, false, zoneFailure);
            }
        }
        else
        {
            offsetNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(offset).count();
        }
        int64_t utc = 0;
        if (__builtin_sub_overflow(local, offsetNanos, &utc))
        {
            return detail::fail(json::Json {}, trace, outOfRange);
        }
        json::Json result;
        // The integer division drops what lies below a microsecond, toward zero: 1500000999 ns
        // becomes 1500000 us and then 1.5.
        result.setDouble(static_cast<double>(utc / 1000) / 1e6, "");
        return detail::succeed(std::move(result), trace, success);
    };
}
} // namespace

MapOp opBuilderHelperDateToEpochTime(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    // Has to come first: it establishes that the first argument is a reference, which the next
    // line dereferences.
    auto format = readEpochArgs(args, buildCtx->validator());
    return buildDateToEpoch(*detail::asReference(args, 0), std::move(format), *buildCtx);
}
} // namespace builder::builders
