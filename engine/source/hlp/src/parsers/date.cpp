// The "date" parser: reads a date by format, layout or sample and locale, guesses the year
// of year-less dates against the clock, and writes the instant in UTC.
#include <hlp/parsers/date.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <hlp/dateFormats.hpp>

#include "dateNames.hpp"
#include "dateReaders.hpp"
#include "fieldRun.hpp"

namespace hlp::parsers
{
namespace
{
using namespace std::chrono;

// A table layout that a sample could never match (it asks for "Z" and an
// offset); named, it reads either of them.
constexpr std::string_view kRfc3339 = "RFC3339";
const std::vector<std::string> kRfc3339Formats {"%FT%TZ", "%FT%T%Ez"};

// Dates without a year take the year that does not put them more than a day ahead of now.
constexpr auto kFutureTolerance = hours {24};

// The real clock as the kernel last stepped it (a few milliseconds behind at
// most): all a year guess with a day's tolerance needs, read for every
// year-less date at a small part of the precise clock's cost.
system_clock::time_point coarseNow() noexcept
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const auto since = seconds {now.tv_sec} + nanoseconds {now.tv_nsec};
    return system_clock::time_point(duration_cast<system_clock::duration>(since));
}

struct DateParser
{
    std::vector<std::string> formats;
    std::locale locale;
    // Set only for a locale that names months or weekdays unlike the C locale.
    std::shared_ptr<const LocaleDateNames> names;
    // The name fields of each format, when names is set.
    std::vector<std::vector<DateName>> nameFields;
    std::string name;
    parser::FieldPath target;
    portald::common::SystemClock now;
    // The layout of each format read without a stream (C locale only), and
    // for those the semantic parser that reads the matched text again.
    std::vector<FastLayout> layouts;
    std::vector<parser::SemParser> rereaders;
    // What reads a zone-less match packed in its token's word, with a year and without.
    parser::SemParser atInstant;
    parser::SemParser yearless;
};

// The longest instant text: the mapper or the capture's room keeps it.
constexpr size_t kUtcTextSize = 32;
static_assert(kUtcTextSize <= parser::Mapper::ownedTextSize);

// Parses with the first format that reads the input; the consumed length, or none.
std::optional<size_t> readDate(std::string_view input,
                               const std::vector<std::string>& formats,
                               const std::locale& locale,
                               DateToken& token)
{
    for (const auto& format : formats)
    {
        if (auto consumed = readWith(input, format, locale, token))
        {
            return consumed;
        }
    }
    return std::nullopt;
}

// The same with the locale's names read as the C names they stand for.
std::optional<size_t> readLocaleDate(std::string_view input, const DateParser& parser, DateToken& token)
{
    for (size_t i = 0; i < parser.formats.size(); ++i)
    {
        const auto rewritten = parser.names->rewrite(input, parser.nameFields[i]);
        const std::string_view text = rewritten ? std::string_view(rewritten->text) : input;
        if (auto consumed = readWith(text, parser.formats[i], parser.locale, token))
        {
            return rewritten ? rewritten->toInput(*consumed) : *consumed;
        }
    }
    return std::nullopt;
}

// Milliseconds, not nanoseconds, so dates outside 1678-2262 do not overflow.
date::local_time<milliseconds> localInstant(const date::year_month_day& ymd, nanoseconds sinceMidnight)
{
    return date::local_days(ymd) + floor<milliseconds>(sinceMidnight);
}

std::variant<sys_time<milliseconds>, std::string> toUtc(const DateToken& token, date::year year)
{
    const auto& fields = token.fields;
    const auto local = localInstant(year / fields.ymd.month() / fields.ymd.day(), fields.tod.to_duration());
    if (token.zone.empty())
    {
        return sys_time<milliseconds>(local.time_since_epoch()) - token.offset;
    }
    const date::time_zone* zone = nullptr;
    try
    {
        zone = date::locate_zone(token.zone);
    }
    catch (const std::exception& e)
    {
        return std::string(e.what());
    }
    const auto info = zone->get_info(floor<seconds>(local));
    if (info.result == date::local_info::nonexistent)
    {
        // A time inside a daylight-saving gap is taken as the start of the gap.
        return sys_time<milliseconds>(info.first.end);
    }
    return sys_time<milliseconds>(local.time_since_epoch()) - info.first.offset;
}

// Writes value in width digits, zeros first.
char* putDigits(char* out, int64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
    {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// "00" to "99" side by side, so that two digits are written at once.
constexpr auto kTwoDigits = []
{
    std::array<char, 200> digits {};
    for (int i = 0; i < 100; ++i)
    {
        digits[2 * i] = static_cast<char>('0' + i / 10);
        digits[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return digits;
}();

// Writes value, under 100, in two digits.
char* putTwoDigits(char* out, unsigned value)
{
    std::memcpy(out, &kTwoDigits[2 * value], 2);
    return out + 2;
}

// "%Y-%m-%dT%H:%M:%SZ" at millisecond precision under the C locale, into
// kUtcTextSize bytes at out; its size.
size_t formatUtc(sys_time<milliseconds> instant, char* out)
{
    // "YYYY-MM-DDTHH:MM:" of the last minute formatted on this thread: the dates
    // of a stream of events mostly fall in the same minute.
    constexpr size_t MINUTE_TEXT = 17;
    thread_local sys_time<minutes> lastMinute = sys_time<minutes>::min();
    thread_local std::array<char, MINUTE_TEXT> minuteText {};

    char* const start = out;
    const auto minute = floor<minutes>(instant);
    if (minute != lastMinute)
    {
        const auto day = floor<date::days>(instant);
        const date::year_month_day ymd(day);
        const int year = static_cast<int>(ymd.year());
        if (year < 0 || year > 9999)
        {
            // At most 26 characters: the library's years have at most five digits.
            const auto formatted = date::format(std::locale::classic(), "%Y-%m-%dT%H:%M:%SZ", instant);
            return formatted.copy(out, kUtcTextSize);
        }
        const date::hh_mm_ss<minutes> tod(minute - day);
        char* text = putDigits(minuteText.data(), year, 4);
        *text++ = '-';
        text = putDigits(text, static_cast<unsigned>(ymd.month()), 2);
        *text++ = '-';
        text = putDigits(text, static_cast<unsigned>(ymd.day()), 2);
        *text++ = 'T';
        text = putDigits(text, tod.hours().count(), 2);
        *text++ = ':';
        text = putDigits(text, tod.minutes().count(), 2);
        *text = ':';
        lastMinute = minute;
    }
    std::memcpy(out, minuteText.data(), MINUTE_TEXT);
    // Under a minute, so the seconds take two digits and the fraction three.
    const auto millis = static_cast<unsigned>((instant - minute).count());
    out = putTwoDigits(out + MINUTE_TEXT, millis / 1000);
    *out++ = '.';
    const unsigned fraction = millis % 1000;
    *out++ = static_cast<char>('0' + fraction / 100);
    out = putTwoDigits(out, fraction % 100);
    *out++ = 'Z';
    return static_cast<size_t>(out - start);
}

// Writes the instant at the target.
parser::Mapper mapperOf(sys_time<milliseconds> instant, const DateParser& state)
{
    if (state.target.text().empty())
    {
        return parser::noMapper();
    }
    char text[kUtcTextSize];
    return parser::Mapper::ownedString(state.target, {text, formatUtc(instant, text)});
}

// The instant as a capture of its text, written into the capture's room.
bool captureInstant(sys_time<milliseconds> instant, json::Capture& capture, char* room)
{
    capture.kind = json::Capture::Kind::STRING;
    capture.text = {room, formatUtc(instant, room)};
    return true;
}

// The instant of a token in UTC, written at the target.
std::variant<parser::Mapper, base::Error> convert(const DateToken& token, const DateParser& state, bool withDetail)
{
    auto year = token.fields.ymd.year();
    const bool guessYear = !year.ok();
    sys_time<system_clock::duration> now;
    if (guessYear)
    {
        now = state.now();
        year = date::year_month_day(floor<date::days>(now)).year();
    }
    const auto& ymd = token.fields.ymd;
    // Only February 29 can be missing from the year a year-less date is given.
    const auto exists = [&ymd](date::year in)
    { return (in / ymd.month() / ymd.day()).ok() || (ymd.month() != date::February || ymd.day() != date::day {29}); };
    auto utc = toUtc(token, year);
    if (guessYear
        && (!exists(year)
            || (std::holds_alternative<sys_time<milliseconds>>(utc)
                // In milliseconds: centuries away, which a year-less date can still read as, overflow nanoseconds.
                && std::get<sys_time<milliseconds>>(utc) > floor<milliseconds>(now) + kFutureTolerance)))
    {
        // An event of late December read early in January belongs to last year,
        // and so does February 29 read in the year after a leap year.
        year -= date::years {1};
        utc = toUtc(token, year);
    }
    if (guessYear && !exists(year))
    {
        return base::Error {withDetail ? fmt::format("{} has no February 29 this year or the last", state.name) : ""};
    }
    if (auto* error = std::get_if<std::string>(&utc))
    {
        return base::Error {withDetail ? fmt::format("{} failed to set timezone: {}", state.name, *error) : ""};
    }
    return mapperOf(std::get<sys_time<milliseconds>>(utc), state);
}

// The general reader's token with a zone is kept: reading it again would cost as much.
std::unique_ptr<const parser::SemParser> getSemParser(DateToken token, const DateParser* state)
{
    return std::make_unique<const parser::SemParser>(
        [token = std::move(token), state](std::string_view, std::uint64_t, bool withDetail)
        { return convert(token, *state, withDetail); });
}

// What a zone-less date without a year keeps of its match, packed in the token's word.
struct YearlessDate
{
    unsigned char month;
    unsigned char day;
    int16_t offsetMinutes;
    int32_t millisOfDay;
};
static_assert(sizeof(YearlessDate) == sizeof(std::uint64_t));

// A zone-less match packed in its token's word for one of the parser's kept
// semantic parsers, so that a match allocates nothing: with a year the instant
// is known now; without one the year is guessed when it converts, as for any
// date. No converter when the token names a zone or does not fit the word.
struct Packed
{
    const parser::SemParser* converter;
    std::uint64_t read;
};

Packed packed(const YearlessDate& date, const DateParser& state)
{
    std::uint64_t word = 0;
    std::memcpy(&word, &date, sizeof(word));
    return {&state.yearless, word};
}

Packed packed(const date::year_month_day& ymd,
              nanoseconds sinceMidnight,
              minutes offsetBy,
              const DateParser& state)
{
    if (ymd.year().ok())
    {
        const auto instant = sys_time<milliseconds>(localInstant(ymd, sinceMidnight).time_since_epoch()) - offsetBy;
        return {&state.atInstant, static_cast<std::uint64_t>(instant.time_since_epoch().count())};
    }
    const auto millis = floor<milliseconds>(sinceMidnight).count();
    const auto offset = offsetBy.count();
    if (millis < std::numeric_limits<int32_t>::min() || millis > std::numeric_limits<int32_t>::max()
        || offset < std::numeric_limits<int16_t>::min() || offset > std::numeric_limits<int16_t>::max())
    {
        return {nullptr, 0};
    }
    return packed(YearlessDate {static_cast<unsigned char>(static_cast<unsigned>(ymd.month())),
                                static_cast<unsigned char>(static_cast<unsigned>(ymd.day())),
                                static_cast<int16_t>(offset),
                                static_cast<int32_t>(millis)},
                  state);
}

Packed packed(const DateToken& token, const DateParser& state)
{
    if (!token.zone.empty())
    {
        return {nullptr, 0};
    }
    return packed(token.fields.ymd, token.fields.tod.to_duration(), token.offset, state);
}

sys_time<milliseconds> instantOf(std::uint64_t read)
{
    return sys_time<milliseconds>(milliseconds {static_cast<int64_t>(read)});
}

// Writes the instant a match with a year packed; with a target, in line.
parser::SemParser getInstantWriter(const DateParser* state)
{
    if (state->target.text().empty())
    {
        return [](std::string_view, std::uint64_t, bool) -> std::variant<parser::Mapper, base::Error>
        { return parser::noMapper(); };
    }
    // Never refuses: the call is never made.
    return parser::SemParser(
        state->target,
        [](const void*, std::string_view, std::uint64_t read, json::Capture& capture, char* room)
        { return captureInstant(instantOf(read), capture, room); },
        {});
}

// Where a year-less day, at its offset, begins in the year today falls in and
// in the year before, kept for the last such day and today seen on this
// thread: most dates of a run are read on one day and fall on one day.
struct DayStarts
{
    // Today, as the clock reads it: no instant is in it at first.
    sys_time<system_clock::duration> todayFrom {system_clock::duration::max()};
    sys_time<system_clock::duration> todayTo {system_clock::duration::min()};
    // Month, day and offset, as the date packs them.
    std::uint32_t day = 0;
    sys_time<milliseconds> thisYear;
    sys_time<milliseconds> lastYear;
};

std::uint32_t dayKey(const YearlessDate& yearless) noexcept
{
    return static_cast<std::uint32_t>(yearless.month) | static_cast<std::uint32_t>(yearless.day) << 8
           | static_cast<std::uint32_t>(static_cast<std::uint16_t>(yearless.offsetMinutes)) << 16;
}

// The day's starts of a month and day that every year has.
DayStarts dayStarts(const YearlessDate& yearless, date::sys_days today)
{
    const auto year = date::year_month_day(today).year();
    const auto startIn = [&](date::year in)
    {
        const auto day = date::sys_days(in / date::month {yearless.month} / date::day {yearless.day});
        return sys_time<milliseconds>(day) - minutes {yearless.offsetMinutes};
    };
    return {today, today + date::days {1}, dayKey(yearless), startIn(year), startIn(year - date::years {1})};
}

// The instant of a year-less date in the guessed year, or none where the
// general conversion decides (a day a common year lacks, a month out of range).
std::optional<sys_time<milliseconds>> guessedInstant(const YearlessDate& yearless, sys_time<system_clock::duration> now)
{
    thread_local DayStarts starts;
    if (now < starts.todayFrom || now >= starts.todayTo || starts.day != dayKey(yearless))
    {
        static constexpr std::array<int, 12> kMonthDays {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (yearless.month < 1 || yearless.month > 12 || yearless.day < 1
            || yearless.day > kMonthDays[yearless.month - 1])
        {
            return std::nullopt;
        }
        starts = dayStarts(yearless, floor<date::days>(now));
    }
    const auto instant = starts.thisYear + milliseconds {yearless.millisOfDay};
    // An event of late December read early in January belongs to last year.
    // In the clock's unit: later than now's millisecond and the tolerance
    // exactly when later than now and the tolerance.
    if (instant > now + kFutureTolerance)
    {
        return starts.lastYear + milliseconds {yearless.millisOfDay};
    }
    return instant;
}

YearlessDate yearlessOf(std::uint64_t read)
{
    YearlessDate date {};
    std::memcpy(&date, &read, sizeof(date));
    return date;
}

// A year-less date the fast guess leaves, converted as any date is.
std::variant<parser::Mapper, base::Error>
convertYearless(const YearlessDate& date, const DateParser& state, bool withDetail)
{
    DateToken token;
    // The default year is the one that is not ok, as a reader leaves it.
    token.fields.ymd = token.fields.ymd.year() / date::month {date.month} / date::day {date.day};
    token.fields.tod = date::hh_mm_ss<nanoseconds> {milliseconds {date.millisOfDay}};
    token.offset = minutes {date.offsetMinutes};
    return convert(token, state, withDetail);
}

// Converts the date without a year a match packed; with a target, the
// guessed instant in line, and the call for a date it leaves.
parser::SemParser getYearlessConverter(const DateParser* state)
{
    if (state->target.text().empty())
    {
        return [state](std::string_view, std::uint64_t read, bool withDetail)
                   -> std::variant<parser::Mapper, base::Error>
        {
            const auto date = yearlessOf(read);
            if (guessedInstant(date, state->now()))
            {
                return parser::noMapper();
            }
            return convertYearless(date, *state, withDetail);
        };
    }
    return parser::SemParser(
        state->target,
        [](const void* context, std::string_view, std::uint64_t read, json::Capture& capture, char* room)
        {
            const auto& parser = *static_cast<const DateParser*>(context);
            const auto instant = guessedInstant(yearlessOf(read), parser.now());
            return instant && captureInstant(*instant, capture, room);
        },
        [state](std::string_view, std::uint64_t read, bool withDetail) -> std::variant<parser::Mapper, base::Error>
        { return convertYearless(yearlessOf(read), *state, withDetail); },
        state);
}

// Reads the text a fast layout matched once more, so the token holds no state.
parser::SemParser getRereader(const DateParser* state, size_t format)
{
    return [state, format](
               std::string_view text, std::uint64_t, bool withDetail) -> std::variant<parser::Mapper, base::Error>
    {
        DateToken token;
        if (!readFast(state->layouts[format], text, token))
        {
            return base::Error {withDetail ? fmt::format("{} failed to read '{}' again", state->name, text) : ""};
        }
        return convert(token, *state, withDetail);
    };
}

// The result of a match of the general reader.
abs::Result<parser::SemToken>
generalMatch(std::string_view input, size_t consumed, DateToken token, const DateParser& state)
{
    const auto text = input.substr(0, consumed);
    const auto pack = packed(token, state);
    auto semToken = pack.converter != nullptr ? parser::SemToken {text, pack.converter, pack.read}
                                              : parser::SemToken {text, nullptr, 0, getSemParser(std::move(token), &state)};
    return abs::makeSuccess(std::move(semToken), input.substr(consumed), true);
}

// No second option, or "_auto", is the C locale.
bool hasNamedLocale(const std::vector<std::string>& options)
{
    return options.size() == 2 && options[1] != "_auto";
}

std::locale getLocale(const std::vector<std::string>& options)
{
    if (!hasNamedLocale(options))
    {
        return std::locale::classic();
    }
    try
    {
        return std::locale(options[1]);
    }
    catch (const std::exception&)
    {
        throw std::runtime_error(fmt::format("Can't build date parser, locale '{}' not found", options[1]));
    }
}

// The one table layout that reads the whole sample.
std::string formatOfSample(const std::string& sample)
{
    std::vector<std::string> matches;
    for (const auto& entry : DATE_FORMATS)
    {
        if (entry.name == kRfc3339)
        {
            continue;
        }
        const std::vector<std::string> formats {std::string(entry.format)};
        DateToken token;
        const auto consumed = readDate(sample, formats, std::locale::classic(), token);
        if (!consumed)
        {
            continue;
        }
        if (*consumed != sample.size())
        {
            throw std::runtime_error(
                fmt::format("Failed to parse '{}', remaining: '{}'", sample, sample.substr(*consumed)));
        }
        matches.push_back(formats.front());
    }
    if (matches.empty())
    {
        throw std::runtime_error(fmt::format("Failed to parse '{}', no matching format found", sample));
    }
    if (matches.size() > 1)
    {
        throw std::runtime_error(
            fmt::format("Failed to parse '{}'. Multiple formats match: {}", sample, fmt::join(matches, ", ")));
    }
    return matches.front();
}

std::vector<std::string> getFormats(const std::string& option)
{
    if (option.find('%') != std::string::npos)
    {
        return {option};
    }
    for (const auto& entry : DATE_FORMATS)
    {
        if (entry.name == option)
        {
            if (entry.name == kRfc3339)
            {
                return kRfc3339Formats;
            }
            return {std::string(entry.format)};
        }
    }
    return {formatOfSample(option)};
}
// One run of the parser on its state.
abs::Result<parser::SemToken> matchDate(const void* parser, std::string_view input)
{
    const auto& state = *static_cast<const DateParser*>(parser);
    if (state.names)
    {
        DateToken token;
        const auto consumed = readLocaleDate(input, state, token);
        if (!consumed)
        {
            return abs::makeFailure<parser::SemToken>(input, state.name);
        }
        return generalMatch(input, *consumed, std::move(token), state);
    }
    // Format by format, the fast reader first: where it gives up the
    // general one reads the same format.
    for (size_t i = 0; i < state.formats.size(); ++i)
    {
        if (state.layouts[i])
        {
            // Most syslog dates: read at fixed places and packed as they are.
            if (YearlessClock clock; const auto consumed = readUsualSyslog(state.layouts[i], input, clock))
            {
                const auto pack = packed(YearlessDate {static_cast<unsigned char>(clock.month),
                                                       static_cast<unsigned char>(clock.day),
                                                       0,
                                                       clock.millisOfDay},
                                         state);
                return abs::makeSuccess(parser::SemToken {input.substr(0, *consumed), pack.converter, pack.read},
                                        input.substr(*consumed),
                                        true);
            }
            FastDate fast;
            if (const auto consumed = readFast(state.layouts[i], input, fast))
            {
                // A zone name is looked up when the token converts: that one reads the text again.
                const auto text = input.substr(0, *consumed);
                const auto pack = fast.zone.empty() ? packed(fast.ymd, fast.sinceMidnight, fast.offset, state)
                                                    : Packed {nullptr, 0};
                auto semToken = pack.converter != nullptr ? parser::SemToken {text, pack.converter, pack.read}
                                                          : parser::SemToken {text, &state.rereaders[i]};
                return abs::makeSuccess(std::move(semToken), input.substr(*consumed), true);
            }
        }
        // Made only here: the fast reader needs none.
        if (DateToken token; const auto consumed = readWith(input, state.formats[i], state.locale, token))
        {
            return generalMatch(input, *consumed, std::move(token), state);
        }
    }
    return abs::makeFailure<parser::SemToken>(input, state.name);
}
} // namespace

parser::Parser getDateParserWithClock(const Params& params, portald::common::SystemClock now)
{
    if (params.options.empty() || params.options.size() > 2)
    {
        throw std::runtime_error(
            "Date parser requires the first parameter to be a date sample or format. Additionally, it can be "
            "specified the \"locale\" as the second parameter, otherwise \"C/POSIX\" will be used by default");
    }
    auto locale = getLocale(params.options);
    auto names = hasNamedLocale(params.options) ? LocaleDateNames::forLocale(params.options[1]) : nullptr;
    const bool cLocale = !hasNamedLocale(params.options);
    auto parser = std::make_shared<DateParser>(DateParser {getFormats(params.options[0]),
                                                           std::move(locale),
                                                           std::move(names),
                                                           {},
                                                           params.name,
                                                           parser::FieldPath(params.targetField),
                                                           std::move(now),
                                                           {},
                                                           {},
                                                           {},
                                                           {}});
    parser->atInstant = getInstantWriter(parser.get());
    parser->yearless = getYearlessConverter(parser.get());
    for (size_t i = 0; i < parser->formats.size(); ++i)
    {
        if (parser->names)
        {
            parser->nameFields.push_back(nameFieldsOf(parser->formats[i]));
        }
        parser->layouts.push_back(cLocale ? fastLayoutOf(parser->formats[i]) : FastLayout {});
        parser->rereaders.push_back(getRereader(parser.get(), i));
    }
    return parser::detail::OwnRun {matchDate, std::shared_ptr<const DateParser>(std::move(parser))};
}

parser::Parser getDateParser(const Params& params)
{
    return getDateParserWithClock(params, coarseNow);
}
} // namespace hlp::parsers
