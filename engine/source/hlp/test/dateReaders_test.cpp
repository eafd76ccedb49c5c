// Tests that the fast date reader reads exactly as the general stream reader,
// and which formats have no fast reader.
#include <gtest/gtest.h>

#include <chrono>
#include <locale>
#include <random>
#include <string>

#include "parsers/dateReaders.hpp"

namespace
{
using hlp::parsers::DateToken;
using hlp::parsers::FastLayout;

// One text for one format. The format must have a fast layout, since the test asserts that before
// it reads anything.
struct ReaderCase
{
    std::string format;
    std::string input;
    // Whether the fast reader takes the text itself rather than leaving it
    // to the general one.
    bool fast;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReaderCase. Without it, a failing row would be shown as raw bytes instead of its format and
// text.
void PrintTo(const ReaderCase& c, std::ostream* os)
{
    *os << "'" << c.format << "' on '" << c.input << "'";
}

class DateReadersTest : public ::testing::TestWithParam<ReaderCase>
{
};

// Whatever the fast reader takes, it reads exactly as the stream parser does.
TEST_P(DateReadersTest, FastReaderAgreesWithTheGeneralReader)
{
    const auto& c = GetParam();
    // The assertion ends the test for a format without a fast layout, as the reads below need one.
    // Such formats belong in the last test of the file.
    const auto layout = hlp::parsers::fastLayoutOf(c.format);
    ASSERT_TRUE(layout);

    // Each reader fills a token of its own, so a field one of them leaves unset can't be hidden by
    // what the other wrote.
    DateToken general;
    // The classic locale fixes the month names to the English ones that the rows use, whatever
    // locale the machine has.
    const auto generalLength = hlp::parsers::readWith(c.input, c.format, std::locale::classic(), general);
    DateToken fast;
    const auto fastLength = hlp::parsers::readFast(layout, c.input, fast);
    // This pins down refusals as well as matches: a row fails if the fast reader starts to take a
    // text marked false, even if it reads it correctly.
    ASSERT_EQ(fastLength.has_value(), c.fast);
    // Where the usual syslog form is read, it reads what the fast reader reads.
    hlp::parsers::YearlessClock clock {};
    // This is tried on each row, whatever its format; where the read at fixed places gives no
    // length, the block is skipped.
    if (const auto usualLength = hlp::parsers::readUsualSyslog(layout, c.input, clock))
    {
        // What the narrower reader takes, the fast one must take too. It is asserted before the
        // length is dereferenced.
        ASSERT_TRUE(fastLength.has_value());
        EXPECT_EQ(*usualLength, *fastLength);
        // The clock holds plain numbers, so they are wrapped in the library's month and day types
        // to be comparable.
        EXPECT_EQ(date::month {clock.month}, fast.fields.ymd.month());
        EXPECT_EQ(date::day {clock.day}, fast.fields.ymd.day());
        // The clock counts whole milliseconds while the token keeps finer time, so the token's
        // time is rounded down before the two are compared.
        EXPECT_EQ(std::chrono::milliseconds {clock.millisOfDay},
                  std::chrono::floor<std::chrono::milliseconds>(fast.fields.tod.to_duration()));
    }
    // A refusal by the fast reader ends the row here. What the general reader made of the text is
    // deliberately not checked, since the fast one may refuse texts that the general one reads.
    if (!fastLength)
    {
        return;
    }
    // Agreement is required in this direction only: a text the fast reader takes must be one the
    // general reader takes, with the same length and fields.
    ASSERT_TRUE(generalLength.has_value());
    EXPECT_EQ(*fastLength, *generalLength);
    EXPECT_EQ(fast.fields.ymd, general.fields.ymd);
    // A format such as "%F" reads no time of day. Comparing the flag keeps a missing time from
    // passing as midnight, which the durations alone could not tell apart.
    EXPECT_EQ(fast.fields.has_tod, general.fields.has_tod);
    EXPECT_EQ(fast.fields.tod.to_duration(), general.fields.tod.to_duration());
    EXPECT_EQ(fast.zone, general.zone);
    EXPECT_EQ(fast.offset, general.offset);
}

constexpr const char* SYSLOG = "%b %d %T";

// Only whole seconds in the usual form are read at fixed places; every other text is left to the fast reader.
TEST(UsualSyslogTest, ReadsTheUsualFormOnly)
{
    const auto syslog = hlp::parsers::fastLayoutOf("%b %d %T");
    hlp::parsers::YearlessClock clock {};
    // The length covers "Dec 19 10:00:02" alone: 3 + 1 + 2 + 1 + 8 = 15 characters. The host name
    // after it is left unread.
    ASSERT_EQ(hlp::parsers::readUsualSyslog(syslog, "Dec 19 10:00:02 web01", clock), 15U);
    EXPECT_EQ(clock.month, 12U);
    EXPECT_EQ(clock.day, 19U);
    // Ten hours and two seconds: 10 * 3600000 + 2 * 1000 = 36002000 milliseconds.
    EXPECT_EQ(clock.millisOfDay, 36002000);
    // A one-digit day is padded with a space, which keeps the time at the same place and the
    // length at 15. The time is the last whole second of a day, 86399 * 1000 milliseconds.
    ASSERT_EQ(hlp::parsers::readUsualSyslog(syslog, "Feb  9 23:59:59", clock), 15U);
    EXPECT_EQ(clock.day, 9U);
    EXPECT_EQ(clock.millisOfDay, 86399000);
    // In turn: a fraction, a day its month lacks, an hour past 23, unpadded fields and missing
    // seconds. Refusal here is not refusal overall: the tables below show the fast reader taking
    // fractions and "Mar4 5:6:7".
    for (const char* other : {"Dec 19 10:00:02.5", "Feb 30 12:00:00", "Dec 19 24:00:00", "Mar4 5:6:7", "Dec 19 10:00"})
    {
        EXPECT_FALSE(hlp::parsers::readUsualSyslog(syslog, other, clock)) << other;
    }
    // The layout matters as well as the text. This format spells out "%T" and the text is in the
    // usual form, yet the fixed-place reader declines it.
    EXPECT_FALSE(hlp::parsers::readUsualSyslog(hlp::parsers::fastLayoutOf("%b %d %H:%M:%S"), "Dec 19 10:00:02", clock));
}
// The width of "%6S" counts characters, the point included: of "07.123456789" it takes "07.123"
// and leaves "456789" to "%Z".
constexpr const char* RFC3164 = "%b %d %R:%6S %Z";
// "%Ez" is the offset form with a colon, as in "+02:00". The next format has a literal "Z"
// instead, so an offset doesn't match there, nor a lower-case "z".
constexpr const char* ISO8601 = "%FT%T%Ez";
constexpr const char* ISO8601Z = "%FT%TZ";

// A space in the format matches any run of white space, even none. So "Dec 1823:41:07" reads as
// day 18, hour 23, but "Dec 123 23:41:07" reads day 12, hour 3 and then finds a space where the
// colon should be. Without a year, February 29 has to be accepted and February 30 refused. A third
// digit in the seconds ("10:00:021") refuses the text, while another character after them
// ("10:00:02:03") just ends the read.
INSTANTIATE_TEST_SUITE_P(
    Syslog,
    DateReadersTest,
    ::testing::Values(ReaderCase {SYSLOG, "Dec 18 23:41:07", true},
                      ReaderCase {SYSLOG, "Dec  8 03:01:07 web01 sshd[1]: x", true},
                      ReaderCase {SYSLOG, "dec 18 23:41:07", true},
                      ReaderCase {SYSLOG, "MAY 18 23:41:07", true},
                      // Every other month, each found by its own slot.
                      ReaderCase {SYSLOG, "Apr 18 23:41:07", true},
                      ReaderCase {SYSLOG, "Jul 18 23:41:07", true},
                      ReaderCase {SYSLOG, "aug 18 23:41:07", true},
                      ReaderCase {SYSLOG, "Sep 18 23:41:07", true},
                      ReaderCase {SYSLOG, "OCT 18 23:41:07", true},
                      ReaderCase {SYSLOG, "Nov 18 23:41:07", true},
                      ReaderCase {SYSLOG, "Mar4 5:6:7", true},
                      ReaderCase {SYSLOG, "Dec\t18\t23:41:07", true},
                      ReaderCase {SYSLOG, "Feb 30 12:00:00", false},
                      ReaderCase {SYSLOG, "Jun 00 24:61:61", false},
                      ReaderCase {SYSLOG, "Dec 1823:41:07", true},
                      ReaderCase {SYSLOG, "Dec 123 23:41:07", false},
                      ReaderCase {SYSLOG, "Feb 29 23:59:59", true},
                      ReaderCase {SYSLOG, "Dec  9 10:00:02 web01", true},
                      ReaderCase {SYSLOG, "Dec  9 10:00:02:03", true},
                      ReaderCase {SYSLOG, "Dec 19 10:00:021", false},
                      ReaderCase {SYSLOG, "Dec 19 10:00:60", false},
                      ReaderCase {SYSLOG, "Dec 19 10:60:00", false},
                      ReaderCase {SYSLOG, "Dec 19 24:00:00", false},
                      ReaderCase {SYSLOG, "Dec 00 10:00:00", false},
                      ReaderCase {SYSLOG, "Dec 32 10:00:00", false},
                      ReaderCase {SYSLOG, "Dez 19 10:00:00", false},
                      ReaderCase {SYSLOG, "Jan 01 00:00:00.5", true},
                      ReaderCase {SYSLOG, "Jan 01 00:00:00.123456789x", true},
                      ReaderCase {SYSLOG, "Jan 01 00:00:59.999999999", true},
                      // Twelve characters of seconds at most: the last digit is left.
                      ReaderCase {SYSLOG, "Jan 01 00:00:00.1234567891", true},
                      ReaderCase {SYSLOG, "Jan 01 00:00:07.5.5", true},
                      ReaderCase {SYSLOG, "Jan 01 00:00:07.", false},
                      ReaderCase {SYSLOG, "Janu 01 00:00:00", false},
                      ReaderCase {SYSLOG, "Sept 01 00:00:00", false},
                      ReaderCase {SYSLOG, "December 01 00:00:00", false},
                      ReaderCase {SYSLOG, "Decx18 00:00:00", false},
                      ReaderCase {SYSLOG, "Dec -1 00:00:00", false},
                      ReaderCase {SYSLOG, "Dec 18 123:41:07", false},
                      ReaderCase {SYSLOG, "Dec 18 23:41", false},
                      ReaderCase {SYSLOG, "Foo 18 23:41:07", false},
                      // In the slot of "Aug".
                      ReaderCase {SYSLOG, "Aal 18 23:41:07", false},
                      ReaderCase {SYSLOG, "", false}));

// The zone name is required: a text that ends after the seconds is refused, with or without a
// trailing space.
INSTANTIATE_TEST_SUITE_P(
    Rfc3164,
    DateReadersTest,
    ::testing::Values(ReaderCase {RFC3164, "Mar  4 05:06:07.5 UTC", true},
                      ReaderCase {RFC3164, "Mar  4 05:06:07 Europe/Madrid rest", true},
                      ReaderCase {RFC3164, "Mar 4 05:06:07.123 Etc/GMT+3", true},
                      // Six characters of seconds at most: the rest is read as the zone.
                      ReaderCase {RFC3164, "Mar 4 05:06:07.123456789 UTC", true},
                      ReaderCase {RFC3164, "Mar 4 05:06:07 ", false},
                      ReaderCase {RFC3164, "Mar 4 05:06:07", false},
                      ReaderCase {RFC3164, "Mar 4 05:06 UTC", false}));

// Hours of an offset may have one digit here ("+5", "-1:30"), but minutes after a colon need two,
// so "+05:3" is refused. The sign is required. Years have at most four digits, so "12021" leaves a
// digit where the dash should be, while "21" is read as a year as it stands.
INSTANTIATE_TEST_SUITE_P(
    Iso8601,
    DateReadersTest,
    ::testing::Values(ReaderCase {ISO8601, "2021-03-04T05:06:07+02:00", true},
                      ReaderCase {ISO8601, "2021-03-04T23:06:07.25-03:30 trailing", true},
                      ReaderCase {ISO8601, "2021-03-04T05:06:07.123456789+00:00", true},
                      ReaderCase {ISO8601, "2021-03-04T05:06:07+0530", true},
                      ReaderCase {ISO8601, "2021-03-04T05:06:07+5", true},
                      ReaderCase {ISO8601, "2021-03-04T05:06:07-1:30", true},
                      ReaderCase {ISO8601, "2021-03-04T05:06:07 05:00", false},
                      ReaderCase {ISO8601, "2021-03-04T05:06:0705:00", false},
                      ReaderCase {ISO8601, "2021-02-30T05:06:07+00:00", false},
                      ReaderCase {ISO8601, "21-3-4T5:6:7+01:00", true},
                      ReaderCase {ISO8601, "0999-01-02T00:00:00-00:00", true},
                      ReaderCase {ISO8601, "2021-03-04T05:06:07+05:3", false},
                      ReaderCase {ISO8601, "2021-03-04T05:06:07Z", false},
                      ReaderCase {ISO8601, "12021-03-04T05:06:07+00:00", false},
                      ReaderCase {ISO8601, "+2021-03-04T05:06:07+00:00", false},
                      ReaderCase {ISO8601, "2021-03-04t05:06:07+00:00", false}));

// The closing "Z" is a literal character of the format: leaving it out or writing it in lower case
// refuses the text. Anything after it is left unread.
INSTANTIATE_TEST_SUITE_P(
    Iso8601Z,
    DateReadersTest,
    ::testing::Values(ReaderCase {ISO8601Z, "2021-03-04T05:06:07Z", true},
                      ReaderCase {ISO8601Z, "2021-03-04T05:06:07.5Z trailing", true},
                      ReaderCase {ISO8601Z, "0000-01-01T00:00:00Z", true},
                      ReaderCase {ISO8601Z, "2021-03-04T05:06:07", false},
                      ReaderCase {ISO8601Z, "2021-03-04 05:06:07Z", false},
                      ReaderCase {ISO8601Z, "2021-03-04T05:06:07z", false}));

// These rows cover layouts put together from arbitrary formats. Unlike "%Ez", "%z" needs two
// digits of hours, so "+5" is refused; minutes may be absent ("-03") but not half there ("-030").
// With "%3S", "7.5" fits the three characters, whereas "07.25" is cut to "07.", a point without a
// digit, and is refused. "%%" stands for one percent sign, and a space that ends the format may
// match nothing.
INSTANTIATE_TEST_SUITE_P(
    CustomFormats,
    DateReadersTest,
    ::testing::Values(ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07 -0300", true},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07 +0130 \"GET /\"", true},
                      ReaderCase {"%d/%b/%Y:%T %z", "4/mar/2021:5:6:7 +0000", true},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07 -03", true},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07 -03x", true},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07  +0100", true},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07+0100", true},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07.123 +0100", true},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07 0100", true},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07 -030", false},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07 +5", false},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/March/2021:05:06:07 +0100", false},
                      ReaderCase {"%d/%b/%Y:%T %z", "31/Apr/2021:05:06:07 +0100", false},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:24:06:07 +0100", false},
                      ReaderCase {"%d/%b/%Y:%T %z", "+4/Mar/2021:05:06:07 +0100", false},
                      ReaderCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:0777 +0100", false},
                      ReaderCase {"%Y/%m/%d %T", "2021/03/04 05:06:07", true},
                      ReaderCase {"%Y/%m/%d %T", "2021/3/4 5:6:7.5 rest", true},
                      ReaderCase {"%Y/%m/%d %T", "2021/13/04 05:06:07", false},
                      ReaderCase {"%F %H:%M:%3S", "2021-03-04 05:06:7.5", true},
                      ReaderCase {"%F %H:%M:%3S", "2021-03-04 05:06:07.25", false},
                      ReaderCase {"%F %H:%M:%S", "2021-03-04 05:60:07", false},
                      ReaderCase {"%F", "2021-03-04", true},
                      ReaderCase {"%F", "2021-03-04T05", true},
                      ReaderCase {"%d %B %Y %R %Z", "04 Mar 2021 05:06 UTC", true},
                      ReaderCase {"%d %B %Y %R %Z", "04 Mar 2021 05:06 Europe/Madrid!", true},
                      ReaderCase {"100%% %F", "100% 2021-03-04", true},
                      ReaderCase {"100%% %F", "100 2021-03-04", false},
                      ReaderCase {"%b %d %T ", "Dec 18 23:41:07   x", true},
                      ReaderCase {"%b %d %T ", "Dec 18 23:41:07", true}));

// Texts near each layout's usual form, a character changed, dropped or
// added at a time: whatever the fast reader takes of them, the general one
// takes the same.
TEST(DateReadersTest, FastReaderAgreesOnTextsNearTheUsualForm)
{
    // The characters are the ones that could plausibly fit or break a field: digits, white space,
    // separators, signs and letters of month and zone names. Drawing from all characters would
    // make most changes plain refusals.
    const std::string alphabet = "0123456789 \t.:-+/TZzDdeEcMmaArRjJnNuU";
    // The fixed seed gives the same texts on each run, so a failure can be repeated. The engine's
    // sequence is set by the C++ standard, and taking remainders of it avoids the distribution
    // classes, whose results differ between libraries.
    std::mt19937 random(20270101);
    for (const auto& [format, sample] : {std::pair {SYSLOG, "Dec 19 10:00:02.125"},
                                         std::pair {SYSLOG, "Feb  9 10:00:02 web01"},
                                         std::pair {"%b %2d %T", "Dec 19 23:59:59"},
                                         std::pair {RFC3164, "Mar  4 05:06:07.5 UTC"},
                                         std::pair {ISO8601, "2021-03-04T23:06:07.25-03:30"},
                                         std::pair {ISO8601Z, "2021-03-04T05:06:07Z"},
                                         std::pair {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07 -0300"},
                                         std::pair {"%F %H:%M:%3S", "2021-03-04 05:06:7.5"}})
    {
        const auto layout = hlp::parsers::fastLayoutOf(format);
        ASSERT_TRUE(layout) << format;
        // Counts the texts the fast reader takes. The comparisons below run for those only, so
        // without the final check on this count (more than 300 of 3000 rounds) the test could pass
        // while comparing nothing.
        size_t taken = 0;
        for (int round = 0; round < 3000; ++round)
        {
            // Each round starts again from the sample. Changes that piled up over the rounds would
            // soon leave nothing near the usual form.
            std::string input = sample;
            // Makes one to three changes; a later one may undo or move an earlier one.
            for (int change = 1 + static_cast<int>(random() % 3); change > 0; --change)
            {
                // The position may equal the length, so that an insertion can also append to the
                // text.
                const size_t at = random() % (input.size() + 1);
                const char c = alphabet[random() % alphabet.size()];
                switch (random() % 3)
                {
                    case 0: input.insert(at, 1, c); break;
                    // Erasing at the very end is valid for a string and removes nothing, so such a
                    // change leaves the text as it was.
                    case 1: input.erase(at, 1); break;
                    // Unlike the other two changes, this one needs an existing character, so a
                    // position at the end is moved back to the last one. The subtraction can't
                    // wrap: the shortest sample has 15 characters and at most three are erased.
                    default: input[std::min(at, input.size() - 1)] = c; break;
                }
            }
            DateToken fast;
            const auto fastLength = hlp::parsers::readFast(layout, input, fast);
            if (!fastLength)
            {
                continue;
            }
            ++taken;
            DateToken general;
            const auto generalLength = hlp::parsers::readWith(input, format, std::locale::classic(), general);
            // The format and text go into each message because the input is generated and appears
            // nowhere in the source.
            ASSERT_TRUE(generalLength.has_value()) << format << " on '" << input << "'";
            EXPECT_EQ(*fastLength, *generalLength) << format << " on '" << input << "'";
            EXPECT_EQ(fast.fields.ymd, general.fields.ymd) << format << " on '" << input << "'";
            EXPECT_EQ(fast.fields.tod.to_duration(), general.fields.tod.to_duration())
                << format << " on '" << input << "'";
            EXPECT_EQ(fast.zone, general.zone) << format << " on '" << input << "'";
            EXPECT_EQ(fast.offset, general.offset) << format << " on '" << input << "'";
        }
        // The changes leave many texts in a form the fast reader takes.
        EXPECT_GT(taken, 300U) << format;
    }
}

// A row for the general reader alone, so its format needs no fast layout; "%I:%M:%S %p" has none.
struct SecondsCase
{
    std::string format;
    std::string input;
    // The length the general reader takes; 0 for a refusal.
    size_t consumed;
};

// A seconds field holds two whole digits and maybe a fraction, however wide
// the field's read may be; the rest of the format is read as before.
TEST(DateReadersTest, GeneralReaderTakesTwoDigitsOfWholeSeconds)
{
    // The refused rows matter most: a run of digits that is too long must fail the read, not be
    // cut after two. "%H%M%S" on "0506070" is refused instead of giving six characters with "0"
    // left over. "%S %Y" on "07 2021" checks that digits of a later field are not counted as
    // seconds.
    for (const auto& c : {
             SecondsCase {"%FT%TZ", "2021-03-04T05:06:07Z", 20},
             SecondsCase {"%FT%TZ", "2021-03-04T05:06:7Z", 19},
             // Seconds that some other run of digits ("2021") reads as.
             SecondsCase {"%FT%TZ", "2021-03-04T05:06:21Z", 20},
             SecondsCase {"%FT%TZ", "2021-03-04T05:06:22Z", 20},
             SecondsCase {"%I:%M:%S %p", "10:20:07 PM", 11},
             SecondsCase {"%Y/%m/%d %T", "2021/03/04 05:06:07.123456789", 29},
             SecondsCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:07 -0300", 26},
             SecondsCase {"%F %H:%M:%6S %Z", "2021-07-04 05:06:07.123 UTC", 27},
             SecondsCase {"%H%M%S", "050607", 6},
             SecondsCase {"%S %Y", "07 2021", 7},
             SecondsCase {"%%%S", "%07", 3},
             SecondsCase {"%b %d %T", "Mar  4 10:20:3456", 0},
             SecondsCase {"%b %d %T", "Mar  4 05:06:7777777777", 0},
             SecondsCase {"%FT%TZ", "2021-03-04T10:20:3456Z", 0},
             SecondsCase {"%FT%TZ", "2021-03-04T10:20:100Z", 0},
             SecondsCase {"%FT%TZ", "2021-03-04T10:20:021Z", 0},
             SecondsCase {"%I:%M:%S %p", "10:20:007 PM", 0},
             SecondsCase {"%FT%T%Ez", "2021-03-04T05:06:8888888807+02:00", 0},
             SecondsCase {"%Y/%m/%d %T", "2021/03/04 05:06:007", 0},
             SecondsCase {"%d/%b/%Y:%T %z", "04/Mar/2021:05:06:070 -0300", 0},
             SecondsCase {"%F %H:%M:%6S %Z", "2021-07-04 05:06:123456 UTC", 0},
             SecondsCase {"%H%M%S", "0506070", 0},
             SecondsCase {"%S %Y", "007 2021", 0},
         })
    {
        DateToken token;
        const auto consumed = hlp::parsers::readWith(c.input, c.format, std::locale::classic(), token);
        // A refusal becomes 0 here. No row expects a successful read of zero characters, so the
        // two can't be confused.
        EXPECT_EQ(consumed.value_or(0), c.consumed) << "'" << c.format << "' on '" << c.input << "'";
    }
}

TEST(DateReadersTest, FormatsWithDirectivesOnlyTheStreamReadsHaveNoFastReader)
{
    // A date without a time ("%F") or without a year ("%b %d %T") is enough for a layout, and so
    // is a width on the seconds ("%3S").
    for (const char* format : {"%b %d %T", "%FT%TZ", "%d/%b/%Y:%T %z", "%b %d %T ", "%Y/%m/%d %H:%M:%3S", "%F",
                               "%d %B %Y %R %Z", "100%% %F"})
    {
        EXPECT_TRUE(hlp::parsers::fastLayoutOf(format)) << format;
    }
    // Weekdays, two-digit years, 12-hour clocks, modifiers, widths on names,
    // repeated or missing fields, a format ending in "%".
    for (const char* format : {"%a %b %d %T %Y", "%d/%m/%y", "%I:%M %p %F", "%Od %b", "%3b %d", "%F %d",
                               "%T", "%H:%M", "%F %", "%F %10H", "%F %Ex"})
    {
        // A refusal here only means that these formats are left to the stream reader. "%T" and
        // "%H:%M" are refused for having no date, and "%F %d" for giving the day twice.
        EXPECT_FALSE(hlp::parsers::fastLayoutOf(format)) << format;
    }
}
} // namespace
