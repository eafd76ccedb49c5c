// Tests of the "date" parser on a fixed clock: formats, layouts and samples, impossible dates,
// zones, year-less dates, named locales and refused parameters.
#include <chrono>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <date/date.h>

#include <hlp/parsers/date.hpp>

#include "parserCase.hpp"

namespace
{
using namespace hlptest;
using hlp::parsers::getDateParser;
using hlp::parsers::getDateParserWithClock;

portald::common::SystemClock fixedClock(std::chrono::system_clock::time_point at)
{
    return [at] { return at; };
}

std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min)
{
    return date::sys_days(date::year {y} / m / d) + std::chrono::hours {h} + std::chrono::minutes {min};
}

class DateParse : public ::testing::TestWithParam<ParserCase>
{
};

TEST_P(DateParse, Table)
{
    const auto& c = GetParam();
    const auto parser = getDateParserWithClock(params(c.options), fixedClock(utc(2021, 6, 15, 12, 0)));
    EXPECT_EQ(run(parser, c.input), c.expected) << c.input;
}

Run ok(const std::string& date, const std::string& remaining = "")
{
    return matched(remaining, R"({"f":")" + date + R"("})");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts,
    DateParse,
    ::testing::Values(
        ParserCase {{"ISO8601Z"}, "2021-03-04T05:06:07Z", ok("2021-03-04T05:06:07.000Z")},
        ParserCase {{"ISO8601Z"}, "2021-03-04T05:06:07Z trailing", ok("2021-03-04T05:06:07.000Z", " trailing")},
        ParserCase {{"%FT%T%Ez"}, "2021-03-04T05:06:07+02:00", ok("2021-03-04T03:06:07.000Z")},
        ParserCase {{"ISO8601"}, "2021-03-04T23:06:07.25-03:30", ok("2021-03-05T02:36:07.250Z")},
        ParserCase {{"ISO8601"}, "2021-03-04T05:06:07.123456789+00:00", ok("2021-03-04T05:06:07.123Z")},
        ParserCase {{"HTTPDATE"}, "04/Mar/2021:05:06:07 -0300", ok("2021-03-04T08:06:07.000Z")},
        ParserCase {{"HTTPDATE"}, "04/Mar/2021:05:06:07 +0130 \"GET /\"", ok("2021-03-04T03:36:07.000Z", " \"GET /\"")},
        ParserCase {{"RFC3339"}, "2021-03-04T05:06:07Z", ok("2021-03-04T05:06:07.000Z")},
        ParserCase {{"RFC3339"}, "2021-03-04T05:06:07.5+01:00", ok("2021-03-04T04:06:07.500Z")},
        ParserCase {{"RFC1123"}, "Thu, 04 Mar 2021 05:06:07 UTC", ok("2021-03-04T05:06:07.000Z")},
        ParserCase {{"RFC1123Z"}, "Thu, 04 Mar 2021 05:06:07 -0100", ok("2021-03-04T06:06:07.000Z")},
        ParserCase {{"RubyDate"}, "Thu Mar 04 05:06:07 +0200 2021", ok("2021-03-04T03:06:07.000Z")},
        ParserCase {{"ANSIC"}, "Thu Mar  4 05:06:07 2021", ok("2021-03-04T05:06:07.000Z")},
        ParserCase {{"RFC822Z"}, "04 Mar 21 05:06 +0000", ok("2021-03-04T05:06:00.000Z")},
        ParserCase {{"RFC850"}, "Thursday, 04-Mar-21 05:06:07 Europe/Madrid", ok("2021-03-04T04:06:07.000Z")},
        ParserCase {{"%F"}, "0999-01-02", ok("0999-01-02T00:00:00.000Z")},
        ParserCase {{"ISO8601"}, "1970-01-01T00:59:59.5+01:00", ok("1969-12-31T23:59:59.500Z")},
        ParserCase {{"NGINX_ERROR"}, "2021/03/04 05:06:07", ok("2021-03-04T05:06:07.000Z")},
        ParserCase {{"POSTGRES"}, "2021-07-04 05:06:07.123 Europe/Madrid", ok("2021-07-04T03:06:07.123Z")},
        ParserCase {{"SYSLOG"}, "Mar  4 05:06:07 host", ok("2021-03-04T05:06:07.000Z", " host")},
        ParserCase {{"RFC3164"}, "Mar  4 05:06:07.5 UTC", ok("2021-03-04T05:06:07.500Z")},
        // Without a year, with an offset and a fraction; ahead of now it takes the year before.
        ParserCase {{"%b %d %T %z"}, "Mar  4 23:06:07.259 -0330", ok("2021-03-05T02:36:07.259Z")},
        ParserCase {{"%b %d %T %Ez"}, "Dec 31 23:30:00 +01:00", ok("2020-12-31T22:30:00.000Z")},
        // A weekday that does not fit the date, and a text that is no date.
        ParserCase {{"ANSIC"}, "Fri Mar  4 05:06:07 2021", failed("Fri Mar  4 05:06:07 2021")},
        ParserCase {{"ISO8601Z"}, "2021-03-04 05:06:07Z", failed("2021-03-04 05:06:07Z")},
        ParserCase {{"ISO8601"}, "2021-03-04T05:06:07Z", failed("2021-03-04T05:06:07Z")},
        ParserCase {{"%F"}, "", failed("")}));

INSTANTIATE_TEST_SUITE_P(
    Zones,
    DateParse,
    ::testing::Values(
        ParserCase {{"%F %T %Z"}, "2021-07-01 12:00:00 Europe/Madrid", ok("2021-07-01T10:00:00.000Z")},
        // The gap of 2021-03-14 (02:00 EST becomes 03:00 EDT) gives its start.
        ParserCase {{"%F %T %Z"}, "2021-03-14 02:30:00.750 America/New_York", ok("2021-03-14T07:00:00.000Z")},
        // 01:30 happens twice on 2021-11-07: the earlier offset (EDT) is used.
        ParserCase {{"%F %T %Z"}, "2021-11-07 01:30:00 America/New_York", ok("2021-11-07T05:30:00.000Z")},
        ParserCase {{"%F %T %Z"},
                  "2021-07-01 12:00:00 Mars/Olympus",
                  matched("", "error: NAME failed to set timezone: Mars/Olympus not found in timezone database")}));

// Whole seconds far longer than the field once overflowed the fast reader's
// sum (the sanitizer run holds it); neither reader takes them.
TEST(DateParser, LongSecondsDoNotOverflowTheFastReader)
{
    const auto parser = getDateParser(params({"%FT%T%Ez"}));
    EXPECT_EQ(run(parser, "2021-03-04T05:06:8888888807+02:00"), failed("2021-03-04T05:06:8888888807+02:00"));
}

// One after the other on a thread, instants of the same minute, the next one,
// the same time of another day and of another year are each written whole.
TEST(DateParser, InstantsInTurnAreWrittenWhole)
{
    const auto parser = getDateParser(params({"ISO8601"}));
    for (const auto& [input, expected] : std::vector<std::pair<const char*, const char*>> {
             {"2021-03-04T05:06:07.000+00:00", "2021-03-04T05:06:07.000Z"},
             {"2021-03-04T05:06:59.999+00:00", "2021-03-04T05:06:59.999Z"},
             {"2021-03-04T05:07:00.001+00:00", "2021-03-04T05:07:00.001Z"},
             {"2021-03-05T05:07:00.001+00:00", "2021-03-05T05:07:00.001Z"},
             {"1969-12-31T23:59:59.999+00:00", "1969-12-31T23:59:59.999Z"},
             {"1970-01-01T00:00:00.000+00:00", "1970-01-01T00:00:00.000Z"},
             {"2021-03-04T05:07:00.002+00:00", "2021-03-04T05:07:00.002Z"},
             {"9999-12-31T23:30:00.000-01:00", "10000-01-01T00:30:00.000Z"},
             {"2021-03-04T05:07:00.003+00:00", "2021-03-04T05:07:00.003Z"},
         })
    {
        EXPECT_EQ(run(parser, input), ok(expected)) << input;
    }
}

// Seconds of more than two digits are no date, whichever reader meets them
// and however the format was chosen.
TEST(DateParser, SecondsOfMoreThanTwoDigitsAreRefused)
{
    for (const char* option : {"SYSLOG", "ISO8601Z", "HTTPDATE", "NGINX_ERROR", "%d %b %Y %T"})
    {
        const auto parser = getDateParser(params({option}));
        for (const char* input : {"Mar  4 10:20:3456", "2021-03-04T10:20:3456Z", "04/Mar/2021:10:20:034 -0300",
                                  "2021/03/04 10:20:3456", "04 Mar 2021 10:20:0007"})
        {
            EXPECT_FALSE(run(parser, input).matched) << option << " on " << input;
        }
    }
    const auto locale = getDateParser(params({"%d %b %Y %T", "de_DE.UTF-8"}));
    EXPECT_EQ(run(locale, "04 Mär 2021 10:20:07"), ok("2021-03-04T10:20:07.000Z"));
    EXPECT_FALSE(run(locale, "04 Mär 2021 10:20:3456").matched);
    expectRefused([] { getDateParser(params({"2021/03/04 05:06:0007"})); },
                  "Failed to parse '2021/03/04 05:06:0007', no matching format found");
}

// Dates and times that do not exist match nothing, through either reader,
// instead of rolling over into the next day, month or year.
TEST(DateParser, ImpossibleDatesAndTimesDoNotMatch)
{
    for (const auto& [option, input] : std::vector<std::pair<const char*, const char*>> {
             {"ISO8601Z", "2023-02-29T00:00:00Z"},
             {"%Y-%m-%dT%H:%M:%SZ", "2023-02-29T00:00:00Z"},
             {"ISO8601Z", "2023-13-01T00:00:00Z"},
             {"%Y-%m-%dT%H:%M:%SZ", "2023-13-01T00:00:00Z"},
             {"ISO8601Z", "2023-00-10T00:00:00Z"},
             {"ISO8601Z", "2023-04-31T00:00:00Z"},
             {"ISO8601Z", "2023-01-01T25:00:00Z"},
             {"ISO8601", "2023-01-01T24:00:00+00:00"},
             {"%F %H:%M:%S", "2023-01-01 24:00:00"},
             {"ISO8601Z", "2023-01-01T10:60:00Z"},
             {"%F %H:%M:%S", "2023-01-01 10:60:00"},
             {"ISO8601Z", "2023-01-01T10:00:60Z"},
             {"%F %H:%M:%S", "2023-01-01 05:06:0777777777777777777777"},
             {"SYSLOG", "Feb 30 10:00:00"},
             {"%b %d %H:%M:%S", "Feb 30 10:00:00"},
             {"SYSLOG", "Mar  4 10:61:00"},
             {"HTTPDATE", "31/Apr/2021:05:06:07 -0300"},
             {"RFC1123", "Thu, 32 Mar 2021 05:06:07 UTC"},
         })
    {
        const auto parser = getDateParserWithClock(params({option}), fixedClock(utc(2023, 6, 15, 12, 0)));
        EXPECT_EQ(run(parser, input), failed(input)) << option << " on " << input;
    }
    // The last moments of a day and a leap day still do.
    const auto iso = getDateParser(params({"ISO8601Z"}));
    EXPECT_EQ(run(iso, "2024-02-29T23:59:59Z"), ok("2024-02-29T23:59:59.000Z"));
    const auto custom = getDateParser(params({"%F %H:%M:%S"}));
    EXPECT_EQ(run(custom, "2024-02-29 23:59:59.999"), ok("2024-02-29T23:59:59.999Z"));
}

// February 29 without a year belongs to the last leap year if that is last
// year; otherwise there is no such day.
TEST(DateParser, YearlessLeapDayTakesTheLeapYearOrFails)
{
    const auto afterLeap = getDateParserWithClock(params({"SYSLOG"}), fixedClock(utc(2025, 1, 10, 0, 0)));
    EXPECT_EQ(run(afterLeap, "Feb 29 12:00:00"), ok("2024-02-29T12:00:00.000Z"));
    const auto noLeap = getDateParserWithClock(params({"SYSLOG"}), fixedClock(utc(2023, 6, 15, 12, 0)));
    EXPECT_EQ(run(noLeap, "Feb 29 12:00:00", false), matched("", "error: "));
    EXPECT_EQ(run(noLeap, "Feb 29 12:00:00"), matched("", "error: NAME has no February 29 this year or the last"));
    const auto noTarget = getDateParserWithClock(params({"SYSLOG"}, {}, ""), fixedClock(utc(2023, 6, 15, 12, 0)));
    EXPECT_EQ(run(noTarget, "Feb 29 12:00:00"), matched("", "error: NAME has no February 29 this year or the last"));
    EXPECT_EQ(run(noTarget, "Mar  1 12:00:00"), matched("", "null"));
    const auto noTargetYear = getDateParser(params({"ISO8601Z"}, {}, ""));
    EXPECT_EQ(run(noTargetYear, "2021-03-04T05:06:07Z"), matched("", "null"));
}

TEST(DateParser, UnknownZoneFailsWithoutDetailOrTarget)
{
    const auto parser = getDateParser(params({"%F %T %Z"}));
    EXPECT_EQ(run(parser, "2021-07-01 12:00:00 Mars/Olympus", false), matched("", "error: "));
    const auto noTarget = getDateParser(params({"%F %T %Z"}, {}, ""));
    EXPECT_EQ(run(noTarget, "2021-07-01 12:00:00 Mars/Olympus"), matched("", "error: NAME failed to set timezone: Mars/Olympus not found in timezone database"));
    EXPECT_EQ(run(noTarget, "2021-07-01 12:00:00 UTC"), matched("", "null"));
}

TEST(DateParser, YearlessDateTakesTheYearThatIsNotAhead)
{
    struct Case
    {
        std::chrono::system_clock::time_point now;
        const char* input;
        const char* expected;
    };
    for (const auto& c : {
             // Late December read just after New Year belongs to the year before.
             Case {utc(2021, 1, 1, 0, 10), "Dec 31 23:59:00", "2020-12-31T23:59:00.000Z"},
             // Up to a day ahead of now stays in the current year (clock skew).
             Case {utc(2021, 1, 1, 0, 10), "Jan  1 23:00:00", "2021-01-01T23:00:00.000Z"},
             Case {utc(2021, 1, 1, 0, 10), "Jan  2 01:00:00", "2020-01-02T01:00:00.000Z"},
             Case {utc(2021, 12, 31, 23, 0), "Dec 31 22:00:00", "2021-12-31T22:00:00.000Z"},
             Case {utc(2024, 3, 1, 0, 0), "Feb 29 12:00:00", "2024-02-29T12:00:00.000Z"},
             Case {utc(2025, 3, 1, 0, 0), "Feb 29 12:00:00", "2024-02-29T12:00:00.000Z"},
             // Days after February in a leap year, this year's and last year's.
             Case {utc(2024, 6, 1, 0, 0), "Mar  1 00:00:00", "2024-03-01T00:00:00.000Z"},
             Case {utc(2025, 1, 1, 0, 10), "Dec 31 23:59:00", "2024-12-31T23:59:00.000Z"},
         })
    {
        const auto parser = getDateParserWithClock(params({"SYSLOG"}), fixedClock(c.now));
        EXPECT_EQ(run(parser, c.input), ok(c.expected)) << c.input;
    }
}

// One parser on one thread, the clock moving between dates: each date takes
// the year the clock says when it is read, within a day, across a day and
// across the turn of the year.
TEST(DateParser, YearlessDatesReadInARowFollowTheClock)
{
    std::chrono::system_clock::time_point now;
    const auto parser = getDateParserWithClock(params({"SYSLOG"}), [&now] { return now; });
    // Another parser on the same thread, with an offset.
    const auto zoned = getDateParserWithClock(params({"%b %d %T %Ez"}), [&now] { return now; });
    const struct
    {
        std::chrono::system_clock::time_point now;
        const char* input;
        const char* expected;
    } cases[] = {
        // More than a day ahead, then less on the same day.
        {utc(2020, 12, 30, 23, 0), "Dec 31 23:30:00", "2019-12-31T23:30:00.000Z"},
        {utc(2020, 12, 30, 23, 45), "Dec 31 23:30:00", "2020-12-31T23:30:00.000Z"},
        {utc(2020, 12, 31, 23, 59), "Dec 31 23:30:00", "2020-12-31T23:30:00.000Z"},
        {utc(2021, 1, 1, 0, 10), "Dec 31 23:30:00", "2020-12-31T23:30:00.000Z"},
        {utc(2021, 1, 1, 0, 10), "Jan  1 00:05:00", "2021-01-01T00:05:00.000Z"},
        {utc(2021, 1, 1, 0, 20), "Jan  1 00:06:00", "2021-01-01T00:06:00.000Z"},
        // The same day at another offset.
        {utc(2021, 1, 1, 0, 20), "Jan  1 00:06:00 +01:00", "2020-12-31T23:06:00.000Z"},
        {utc(2021, 1, 1, 0, 20), "Jan  2 00:30:00 +01:00", "2021-01-01T23:30:00.000Z"},
        {utc(2021, 1, 1, 0, 20), "Jan  1 00:06:00", "2021-01-01T00:06:00.000Z"},
        // February 29 once the year after a leap year begins, then in it.
        {utc(2025, 1, 1, 0, 0), "Feb 29 12:00:00", "2024-02-29T12:00:00.000Z"},
        {utc(2024, 3, 1, 0, 0), "Mar  1 12:00:00", "2024-03-01T12:00:00.000Z"},
        {utc(2025, 3, 1, 0, 0), "Mar  1 12:00:00", "2025-03-01T12:00:00.000Z"},
    };
    for (const auto& c : cases)
    {
        now = c.now;
        const bool withOffset = std::string_view(c.input).find('+') != std::string_view::npos;
        EXPECT_EQ(run(withOffset ? zoned : parser, c.input), ok(c.expected)) << c.input;
    }
}

TEST(DateParser, AYearLessDateCenturiesAwayIsComparedWithNowWithoutOverflow)
{
    // The general reader once took these seconds whole, putting the instant
    // in 2269, past nanoseconds' range; they are refused now.
    const auto parser = getDateParserWithClock(params({"SYSLOG"}), fixedClock(utc(2023, 11, 14, 22, 13)));
    EXPECT_EQ(run(parser, "Mar  4 05:06:7777777777"), failed("Mar  4 05:06:7777777777"));
    EXPECT_EQ(run(parser, "Mar  4 05:06:59.999"), ok("2023-03-04T05:06:59.999Z"));
}

TEST(DateParser, SampleSelectsTheOneFormatThatReadsItWhole)
{
    const auto parser = getDateParser(params({"2021/12/01 10:11:12"}));
    EXPECT_EQ(run(parser, "2021/03/04 05:06:07"), ok("2021-03-04T05:06:07.000Z"));
    const auto iso = getDateParser(params({"2020-01-01T00:00:00+05:00"}));
    EXPECT_EQ(run(iso, "2021-03-04T05:06:07-01:00"), ok("2021-03-04T06:06:07.000Z"));
    // RFC 3339 text with "Z" is read only by ISO8601Z among the layouts tried.
    const auto zulu = getDateParser(params({"2020-01-01T00:00:00Z"}));
    EXPECT_EQ(run(zulu, "2021-03-04T05:06:07+01:00"), failed("2021-03-04T05:06:07+01:00"));
}

TEST(DateParser, IsAParserBuilder)
{
    const hlp::ParserBuilder builder = getDateParser;
    EXPECT_TRUE(builder(params({"ISO8601Z"}))("2021-03-04T05:06:07Z").success);
}

TEST(DateParser, FactoryRefusals)
{
    expectRefused([] { getDateParser(params({})); },
                  "Date parser requires the first parameter to be a date sample or format. Additionally, it can be "
                  "specified the \"locale\" as the second parameter, otherwise \"C/POSIX\" will be used by default");
    expectRefused([] { getDateParser(params({"%F", "C", "x"})); },
                  "Date parser requires the first parameter to be a date sample or format. Additionally, it can be "
                  "specified the \"locale\" as the second parameter, otherwise \"C/POSIX\" will be used by default");
    expectRefused([] { getDateParser(params({"%F", "xx_YY.nowhere"})); },
                  "Can't build date parser, locale 'xx_YY.nowhere' not found");
    expectRefused([] { getDateParser(params({"04 Mar 21 05:06 +0000"})); },
                  "Failed to parse '04 Mar 21 05:06 +0000'. Multiple formats match: %d %b %y %R %Z, %d %b %y %R %z");
    expectRefused([] { getDateParser(params({"2021/03/04 05:06:07 extra"})); },
                  "Failed to parse '2021/03/04 05:06:07 extra', remaining: ' extra'");
    // Names are matched exactly; otherwise the text is a sample.
    expectRefused([] { getDateParser(params({"rfc3339"})); }, "Failed to parse 'rfc3339', no matching format found");
}

TEST(DateParser, NamedLocales)
{
    for (const char* locale : {"_auto", "C", "en_US.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8"})
    {
        const auto parser = getDateParser(params({"%d %b %Y %T", locale}));
        EXPECT_EQ(run(parser, "04 Mar 2021 05:06:07"), ok("2021-03-04T05:06:07.000Z")) << locale;
    }
    const auto sample = getDateParser(params({"Thu, 04 Mar 2021 05:06:07 UTC", "en_GB.UTF-8"}));
    EXPECT_EQ(run(sample, "Fri, 05 Mar 2021 05:06:07 Europe/Berlin"), ok("2021-03-05T04:06:07.000Z"));
}

INSTANTIATE_TEST_SUITE_P(
    LocaleNames,
    DateParse,
    ::testing::Values(
        ParserCase {{"%d %B %Y", "fr_FR.UTF-8"}, "12 février 2024", ok("2024-02-12T00:00:00.000Z")},
        ParserCase {{"%d %B %Y", "fr_FR.UTF-8"}, "12 FÉVRIER 2024", ok("2024-02-12T00:00:00.000Z")},
        // "mar." is a Tuesday and "mars" a month: each field takes its own kind.
        ParserCase {{"%a %d %b %Y %T", "fr_FR.UTF-8"}, "mar. 12 mars 2024 10:11:12", ok("2024-03-12T10:11:12.000Z")},
        // The rest is measured on the input, not on the rewritten text.
        ParserCase {{"%d %b %Y", "fr_FR.UTF-8"}, "24 déc. 2024 suite", ok("2024-12-24T00:00:00.000Z", " suite")},
        ParserCase {{"%d %b %Y", "fr_FR.UTF-8"}, "24 déc 2024", ok("2024-12-24T00:00:00.000Z")},
        ParserCase {{"%a, %d %b %Y", "de_DE.UTF-8"}, "Mo, 12 Feb 2024", ok("2024-02-12T00:00:00.000Z")},
        ParserCase {{"%A, %d. %B %Y %R", "de_DE.UTF-8"}, "Dienstag, 12. März 2024 08:30", ok("2024-03-12T08:30:00.000Z")},
        ParserCase {{"%a %b %d %T %Y", "de_DE.UTF-8"}, "Sa Mär 09 01:02:03 2024 x", ok("2024-03-09T01:02:03.000Z", " x")},
        // C names are still read, "Sat" whole and not as "Sa".
        ParserCase {{"%a, %d %b %Y", "de_DE.UTF-8"}, "Sat, 10 Feb 2024", ok("2024-02-10T00:00:00.000Z")},
        ParserCase {{"%a, %d %b %Y", "de_DE.UTF-8"}, "Di, 12 Feb 2024", failed("Di, 12 Feb 2024")},
        ParserCase {{"%d %B %Y", "de_DE.UTF-8"}, "12 février 2024", failed("12 février 2024")}));
} // namespace
