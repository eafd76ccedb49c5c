// Tests of the internal options file and the validators: first matching lines, long
// lines, invalid values, times, ranges, days, intervals, sizes and versions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <shared/validate_op.h>

#include <testkit/tempHome.hpp>

namespace
{
// Takes ownership of the text and frees it. Null becomes "<null>", so a refusal can stand in a
// table as an ordinary expected value.
std::string take(char* text)
{
    // A stored time range has a fixed width of 11 characters, one mark and two times of five ("."
    // "08:00" "17:00"), and is read by that length, not up to a terminator.
    std::string value = text ? std::string(text, text[0] == '.' || text[0] == '!' ? 11 : strlen(text)) : "<null>";
    free(text);
    return value;
}

class InternalOptionsTest : public testkit::TempHomeTest
{
protected:
    // Replaces the whole file. The temporary stream closes at the end of its statement, so the
    // text is complete on disk before the path is set.
    void write(const std::string& text)
    {
        std::ofstream(m_dir / "options.conf") << text;
        TEST_w_set_internal_options_path((m_dir / "options.conf").c_str());
    }
    // Drops the path override before the base class tears down, so later tests in this process
    // don't keep reading this test's file.
    void TearDown() override
    {
        TEST_w_set_internal_options_path(nullptr);
        testkit::TempHomeTest::TearDown();
    }
};
} // namespace

// Blanks before a line and around "=", a trailing comment and a carriage return are all ignored.
// An absent option gives the caller's default.
TEST_F(InternalOptionsTest, ReadsItsLinesByTheRuleEveryDaemonShares)
{
    write("# tuning\n"
          " portald.debug = 2 # verbose\n"
          "other.debug=1\n"
          "   # an indented comment\n"
          "portald.spaced  =   7\r\n");
    EXPECT_EQ(getDefine_Int("portald", "debug", 0, 2), 2);
    EXPECT_EQ(getDefine_Int("portald", "spaced", 0, 10), 7);
    EXPECT_EQ(getDefine_Int_default("portald", "missing", 0, 10, 5), 5);
    // Section names are case-sensitive: "Portald" finds nothing and gets the default 9, not the 2
    // set above.
    EXPECT_EQ(getDefine_Int_default("Portald", "debug", 0, 10, 9), 9);
}

TEST_F(InternalOptionsTest, AFileEveryDaemonWouldNotTakeAlikeEndsTheProcess)
{
    const struct
    {
        std::string text;
        const char* message;
    } cases[] = {
        {"portald.debug=2\nportald.debug=1\n", "line 2: 'portald.debug' is set again; line 1 sets it first"},
        {"# c\nportald.debug=1\nno dot here\n", "options.conf, line 3: 'no dot here' is not section.option=value"},
        {"portald.nothing\n", "line 1: 'portald.nothing' is not section.option=value"},
        {"#" + std::string(1500, 'x') + "\nbad line\n", "line 2: 'bad line'"},
    };
    for (const auto& c : cases)
    {
        write(c.text);
        // The look-up runs in a child process, so its exit doesn't end the test. The middle of the
        // expression allows other output, newlines included, between the reason and message 1119.
        EXPECT_EXIT(getDefine_Int_default("other", "debug", 0, 2, 0), testing::ExitedWithCode(1),
                    std::string(c.message) + "(.|\n)*\\(1119\\): Refusing the internal options file")
            << c.text;
    }
    write("portald.debug=1\n");
    // The content is valid; a group-writable mode alone is enough for refusal.
    ASSERT_EQ(chmod((m_dir / "options.conf").c_str(), 0664), 0);
    EXPECT_EXIT(getDefine_Int_default("portald", "debug", 0, 2, 0), testing::ExitedWithCode(1),
                "it must be a lone regular file owned by root");
}

TEST_F(InternalOptionsTest, InvalidOrMissingValuesEndTheProcess)
{
    // Asked with the range 1 to 16 and the default 4. The values 0 and 17 lie just outside it, and
    // 99999999999 doesn't fit a 32-bit int. A value that is present but bad ends the process and
    // never falls back to the default.
    const struct
    {
        const char* line;
        const char* message;
    } cases[] = {
        {"portald.debug=2 x\n", "\\(2302\\): Invalid definition for portald.debug: '2 x'"},
        {"portald.debug=\n", "\\(2302\\): Invalid definition for portald.debug: ''"},
        {"portald.debug=0\n", "\\(2302\\): Invalid definition for portald.debug: '0'"},
        {"portald.debug=17\n", "\\(2302\\)"},
        {"portald.debug=3x\n", "\\(2302\\)"},
        {"portald.debug=-\n", "\\(2302\\)"},
        {"portald.debug=99999999999\n", "\\(2302\\)"},
    };
    for (const auto& c : cases)
    {
        write(c.line);
        EXPECT_EXIT(getDefine_Int_default("portald", "debug", 1, 16, 4), testing::ExitedWithCode(1), c.message)
            << c.line;
    }
    // Without a default, a missing option is fatal too, with its own message number.
    write("portald.other=1\n");
    EXPECT_EXIT(getDefine_Int("portald", "debug", 0, 2), testing::ExitedWithCode(1),
                "\\(2301\\): Definition not found for: 'portald.debug'.");
    write("portald.debug=-3\n");
    EXPECT_EQ(getDefine_Int("portald", "debug", -5, 2), -3);
    // A missing file is no error: the default is used.
    TEST_w_set_internal_options_path((m_dir / "absent.conf").c_str());
    EXPECT_EQ(getDefine_Int_default("portald", "debug", 1, 16, 4), 4);
}

// The stored form is a mark and two times in ascending order, "." for inside and "!" for outside.
// A range over midnight is swapped and its mark flipped: 10pm-6am becomes "!06:0022:00", outside
// 06:00 to 22:00. Negating that flips it back to ".". Also, 12:30am is stored as 00:30.
TEST(TimeValidate, RangesAndHours)
{
    const struct
    {
        const char* text;
        const char* stored;
    } cases[] = {
        {"8:00-17:00", ".08:0017:00"}, {"!8:00-17:00", "!08:0017:00"}, {"10pm-6am", "!06:0022:00"},
        {"! 10pm-6am", ".06:0022:00"}, {"12:30am-12:30pm", ".00:3012:30"}, {"7-8", ".07:0008:00"},
        {" 7 am - 8 PM ", ".07:0020:00"}, {"24:00-1:00", "<null>"}, {"7:5-8:00", "<null>"},
        {"7:60-8:00", "<null>"}, {"7:99-8:00", "<null>"}, {"007-8", "<null>"}, {"13pm-14:00", "<null>"},
        {"7-8 x", "<null>"}, {"7 8", "<null>"}, {"7ax-8", "<null>"}, {"", "<null>"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(take(TV_IsValidTime(c.text)), c.stored) << c.text;
    }
    // A single time is stored as a range with equal ends; unlike a range it can't be negated.
    EXPECT_EQ(take(TV_IsValidSingleTime("9:15")), ".09:1509:15");
    EXPECT_EQ(take(TV_IsValidSingleTime("!9:15")), "<null>");
}

// Both ends belong to the range: 17:00 is inside and 17:01 is not. With "!06:0022:00", 23:30
// counts as inside because it lies outside the stored hours.
TEST(TimeValidate, RangeChecks)
{
    const struct
    {
        const char* range;
        const char* now;
        int inside;
    } cases[] = {
        {".08:0017:00", "08:00", 1}, {".08:0017:00", "17:00", 1}, {".08:0017:00", "17:01", 0},
        {"!08:0017:00", "07:59", 1}, {"!08:0017:00", "12:00", 0}, {"!06:0022:00", "23:30", 1},
        {"!06:0022:00", "12:00", 0}, {".06:0022:00", "12:00", 1}, {".06:0022:00", "05:00", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(TV_TimeInRange(c.now, c.range), c.inside) << c.range << " " << c.now;
    }
    EXPECT_EQ(TV_TimeNotBefore("09:00", ".09:0009:00"), 1);
    EXPECT_EQ(TV_TimeNotBefore("08:59", ".09:0009:00"), 0);
    // A negated range is never reached, although 10:00 is past 09:00.
    EXPECT_EQ(TV_TimeNotBefore("10:00", "!09:0009:00"), 0);

    // The hour is padded to two digits in a new string that the caller frees. Minutes are required
    // here, while a range accepts "7-8".
    char* time = w_validate_time(" 7:05");
    EXPECT_STREQ(time, "07:05");
    free(time);
    EXPECT_EQ(w_validate_time("7"), nullptr);
    EXPECT_EQ(w_validate_time("24:00"), nullptr);
    EXPECT_EQ(w_validate_time("10:60"), nullptr);
}

// A day set is nine bytes: seven flags from Sunday at 0, the mark at 7 and a zero at 8. Negation
// leaves the flags alone, so "!mon" still has Monday set and only the mark reverses the answer.
// Commas and blanks may repeat between names; a set naming no day is refused.
TEST(DayValidate, SetsAndMatches)
{
    const struct
    {
        const char* text;
        const char* flags; // Sunday..Saturday, then the mark
    } cases[] = {
        {"weekdays", "0111110-"}, {"sat, sun", "1000001-"}, {"!mon", "0100000!"}, {"Monday,,  Tue", "0110000-"},
        {"weekends mon", "1100001-"}, {"", nullptr}, {"  ", nullptr}, {"funday", nullptr}, {"mon;tue", nullptr},
        {"!", nullptr},
    };
    for (const auto& c : cases)
    {
        char* set = TV_IsValidDay(c.text);
        if (c.flags == nullptr)
        {
            EXPECT_EQ(set, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(set, nullptr) << c.text;
        for (int day = 0; day < 7; ++day)
        {
            // The flags are the numbers 0 and 1, not characters, so the set can't be handled as a
            // C string.
            EXPECT_EQ(set[day], c.flags[day] - '0') << c.text << " day " << day;
        }
        EXPECT_EQ(set[7], c.flags[7] == '!' ? '!' : 0) << c.text;
        EXPECT_EQ(set[8], 0);
        free(set);
    }

    char* monday = TV_IsValidDay("mon");
    char* not_monday = TV_IsValidDay("!mon");
    EXPECT_EQ(TV_DayMatches(1, monday), 1);
    EXPECT_EQ(TV_DayMatches(2, monday), 0);
    EXPECT_EQ(TV_DayMatches(1, not_monday), 0);
    EXPECT_EQ(TV_DayMatches(2, not_monday), 1);
    // Index 7 holds the mark and is no day; nor is a negative number.
    for (int day : {7, 8, -1})
    {
        EXPECT_EQ(TV_DayMatches(day, monday), 0) << day;
        EXPECT_EQ(TV_DayMatches(day, not_monday), 0) << day;
    }
    free(monday);
    free(not_monday);

    EXPECT_EQ(w_validate_wday(" Saturday"), 6);
    EXPECT_EQ(w_validate_wday("thurs"), 4);
    // Only a single day has a number; a group name gives -1.
    EXPECT_EQ(w_validate_wday("weekdays"), -1);
}

TEST(ValueValidate, IntervalsSizesVersionsAndReleases)
{
    // The result is what remains in seconds after whole days (0) or weeks (1): 90000 - 86400 =
    // 3600. Another unit gives -1.
    EXPECT_EQ(w_validate_interval(172800, 0), 0);
    EXPECT_EQ(w_validate_interval(90000, 0), 3600);
    EXPECT_EQ(w_validate_interval(604800 + 5, 1), 5);
    EXPECT_EQ(w_validate_interval(10, 2), -1);

    // Suffixes are powers of 1024 in either case, and an unknown one is ignored. The largest
    // 64-bit value is itself refused, one less is accepted. 8589934592G would be 2^63 and
    // overflow, so 8589934591G is the last that fits.
    const struct
    {
        const char* text;
        int64_t bytes;
    } sizes[] = {
        {"10", 10}, {"2k", 2048}, {"3M", 3145728}, {"1g", 1073741824}, {"5x", 5}, {"-1", -1}, {"abc", -1},
        {"9223372036854775807", -1}, {"9223372036854775806", 9223372036854775806LL}, {"8589934592G", -1},
        {"8589934591G", 8589934591LL * 1073741824LL}, {"99999999999999999999", -1},
    };
    for (const auto& s : sizes)
    {
        EXPECT_EQ(w_parse_size_suffix(s.text), s.bytes) << s.text;
    }

    // Text before the first number is skipped and repeated dots count as one. Parsing stops at a
    // part that is no number, so "7.x.1" gives 7, 0, 0. A number too large for an int is held at
    // 2147483647.
    const struct
    {
        const char* text;
        int major, minor, patch;
    } versions[] = {
        {"v4.8.2", 4, 8, 2}, {"5", 5, 0, 0}, {"Kelto v1..2...3", 1, 2, 3}, {"7.x.1", 7, 0, 0},
        {"99999999999.1", 2147483647, 1, 0}, {nullptr, 0, 0, 0},
    };
    for (const auto& v : versions)
    {
        // Starting from -1 shows that all three outputs are written, even for null text.
        int major = -1, minor = -1, patch = -1;
        parse_version_numbers(v.text, &major, &minor, &patch);
        EXPECT_EQ(major, v.major) << (v.text ? v.text : "null");
        EXPECT_EQ(minor, v.minor);
        EXPECT_EQ(patch, v.patch);
    }

    // The argument is the Darwin major version, not the macOS one. The names have a gap: 26 is
    // unknown although 27 is named, so a range check alone is not enough.
    EXPECT_STREQ(macos_release_name(10), "Snow Leopard");
    EXPECT_STREQ(macos_release_name(26), "Unknown");
    EXPECT_STREQ(macos_release_name(27), "Golden Gate");
    EXPECT_STREQ(macos_release_name(9), "Unknown");
    EXPECT_STREQ(macos_release_name(28), "Unknown");
}
