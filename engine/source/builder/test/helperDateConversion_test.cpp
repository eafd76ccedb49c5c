// Tests of epoch_to_date and date_to_epoch: formats, offsets, zones and refusals.
#include <gtest/gtest.h>

#include "builders/helpers/dateConversion.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

namespace
{
// Puts the value into the JSON as it stands, so a text has to bring its own quotes. The doubled
// braces are how fmt writes single ones.
std::string event(const char* value)
{
    return fmt::format(R"({{"f": {}}})", value);
}
} // namespace

TEST(EpochToDateHelper, FormatsUtcWithMicroseconds)
{
    // Fractions count forward from the second before: -0.5 is half a second into 23:59:59, not a
    // negative fraction. Rounding comes first, so 59.9999996 becomes 60 seconds and carries into
    // the minute, and -6e-7 rounds to -1 microsecond and shows as .999999. Had the time been split
    // up first, a seconds field of 60 could appear. The far years show that the year may have five
    // digits or a minus sign.
    const std::pair<const char*, const char*> dates[] = {
        {"0", "1970-01-01T00:00:00.000000Z"},
        {"-1", "1969-12-31T23:59:59.000000Z"},
        {"1.5", "1970-01-01T00:00:01.500000Z"},
        {"-0.5", "1969-12-31T23:59:59.500000Z"},
        {"951782400", "2000-02-29T00:00:00.000000Z"},
        {"253402300800", "10000-01-01T00:00:00.000000Z"},
        {"-62198755200", "-0001-01-01T00:00:00.000000Z"},
        // Rounded to the microsecond before the time of day is split up.
        {"-1e-9", "1970-01-01T00:00:00.000000Z"},
        {"-1e-320", "1970-01-01T00:00:00.000000Z"},
        {"-6e-7", "1969-12-31T23:59:59.999999Z"},
        {"59.9999996", "1970-01-01T00:01:00.000000Z"},
        {"86399.9999999", "1970-01-02T00:00:00.000000Z"},
    };
    for (const auto& [epoch, text] : dates)
    {
        // The string is kept in a variable because the call below receives only a pointer to its
        // characters.
        const auto e = event(epoch);
        expectOutcome(map(opBuilderHelperDateFromEpochTime, {ref("f")}, e.c_str()),
                      true,
                      fmt::format(R"("{}")", text).c_str(),
                      "op -> Success");
    }
    // The way a number is written decides its trace. 10000000000000000000 is an integer beyond the
    // signed 64-bit range and is reported as not a number, while 1e19 is a double and is reported
    // as too large. 9e18 lies just under 2^63, about 9.22e18, so it gets past the size check and
    // fails later with a third text.
    const std::pair<const char*, const char*> failures[] = {
        {R"("123")", "op -> Reference 'f' is not a number"},
        {"true", "op -> Reference 'f' is not a number"},
        {"null", "op -> Reference 'f' is not a number"},
        {"10000000000000000000", "op -> Reference 'f' is not a number"},
        {"1e19", "op -> Epoch number is too large"},
        {"9e18", "op -> Reference 'f' does not hold a valid integer epoch number"},
    };
    for (const auto& [value, trace] : failures)
    {
        const auto e = event(value);
        expectOutcome(map(opBuilderHelperDateFromEpochTime, {ref("f")}, e.c_str()), false, "null", trace);
    }
    runCases(opBuilderHelperDateFromEpochTime, {{{ref("f")}, "{}", false, "null", "op -> Reference 'f' not found"}});
    // The count is checked first: both arguments are references, so only their number can be
    // refused here.
    expectRefusal(opBuilderHelperDateFromEpochTime, {ref("f"), ref("g")}, "Expected 1 arguments, got 2");
    expectRefusal(opBuilderHelperDateFromEpochTime, {val("1")}, "Expected argument 1 to be a reference");
    expectRefusal(opBuilderHelperDateFromEpochTime,
                  {ref("str")},
                  "Expected 'number' reference but got reference 'str' of type 'string'");
}

TEST(DateToEpochHelper, ParsesWithOffsetsAndZones)
{
    const auto invalid = "op -> Invalid date/time per format";
    // A null format means that the argument is left out, so the default format is used. A null
    // payload marks an expected failure, and so no separate success flag is needed.
    const struct
    {
        const char* format;
        const char* text;
        const char* payload; // null for a failure
        const char* trace;
    } cases[] = {
        {nullptr, "2024-02-29T12:00:00Z", "1709208000.0", "op -> Success"},
        {nullptr, "2024-02-29T12:00:00.5Z", "1709208000.5", "op -> Success"},
        {nullptr, "1970-01-01T00:00:00.1234567Z", "0.123456", "op -> Success"},
        {nullptr, "1969-12-31T23:59:59.9999985Z", "-0.000001", "op -> Success"},
        {nullptr, "2200-01-01T00:00:00Z", "7258118400.0", "op -> Success"},
        {nullptr, "2300-01-01T00:00:00Z", nullptr, "op -> Epoch number is out of range"},
        {nullptr, "2023-02-29T00:00:00Z", nullptr, invalid},
        {nullptr, "2024-02-29T12:00:00Z ", nullptr, invalid},
        {nullptr, "2024-02-29T12:00:00", nullptr, invalid},
        {"%Y-%m-%d %H:%M:%S %z", "2024-02-29 13:00:00 +0100", "1709208000.0", "op -> Success"},
        {"%Y-%m-%d %H:%M:%S %Z", "2024-02-29 13:00:00 Europe/Madrid", "1709208000.0", "op -> Success"},
        {"%Y-%m-%d %H:%M:%S %Z",
         "2024-03-31 02:30:00 Europe/Madrid",
         nullptr,
         "op -> Invalid date/time per format (DST gap)"},
        {"%Y-%m-%d %H:%M:%S %Z",
         "2024-10-27 02:30:00 Europe/Madrid",
         nullptr,
         "op -> Invalid date/time per format (DST fold)"},
        {"%Y-%m-%d %H:%M:%S %Z",
         "2024-02-29 13:00:00 Mars/Base",
         nullptr,
         "op -> Time zone not found/unsupported in tzdb ('Mars/Base')"},
    };
    // The offset is applied, so 13:00 at +0100 is the same instant as 12:00Z. Digits past the
    // microsecond are cut towards zero: .1234567 gives 0.123456, and 1.5 microseconds before the
    // epoch gives -0.000001. The whole text must match, so one trailing space is invalid. With a
    // zone name, a local time may not exist or may occur twice: in Madrid 02:30 is skipped on the
    // March date and repeated on the October one. Both are refused instead of picking an instant.
    for (const auto& c : cases)
    {
        // The arguments are built afresh for each case, so a format from one case does not reach
        // the next.
        OpArgs args {ref("f")};
        if (c.format != nullptr)
        {
            args.push_back(text(c.format));
        }
        // The text is put between JSON quotes here, so the table holds bare dates, unlike the
        // values passed to event().
        const auto e = fmt::format(R"({{"f": "{}"}})", c.text);
        // On failure the payload is the JSON null, which is what the table's null pointer is
        // turned into.
        expectOutcome(map(opBuilderHelperDateToEpochTime, args, e.c_str()),
                      c.payload != nullptr,
                      c.payload != nullptr ? c.payload : "null",
                      c.trace);
    }
    // A missing field and a field of another type have different traces. A number is not taken as
    // an epoch that is already converted.
    runCases(opBuilderHelperDateToEpochTime,
             {
                 {{ref("f")}, "{}", false, "null", "op -> Reference 'f' not found"},
                 {{ref("f")}, R"({"f": 1})", false, "null", "op -> Reference 'f' is not a string"},
             });
}

TEST(DateToEpochHelper, Refusals)
{
    // The limit is inclusive: 65 characters are refused and 64 build. Only the length matters at
    // this point, since a run of plain letters without a single conversion is accepted as a
    // format.
    expectRefusal(opBuilderHelperDateToEpochTime,
                  {ref("f"), text(std::string(65, 'a'))},
                  "date_to_epoch format exceeds maximum length '64'");
    EXPECT_NO_THROW(opBuilderHelperDateToEpochTime({ref("f"), text(std::string(64, 'a'))}, HelperFixture().ctx));
    // The format must be a literal, a string and not empty. Each condition has its own text, so a
    // change in the order of the checks can change which one is reported.
    expectRefusal(
        opBuilderHelperDateToEpochTime, {ref("f"), val("1")}, "date_to_epoch format must be a string literal");
    expectRefusal(
        opBuilderHelperDateToEpochTime, {ref("f"), val(R"("")")}, "date_to_epoch format must be a non-empty string");
    expectRefusal(opBuilderHelperDateToEpochTime, {ref("f"), ref("g")}, "Expected argument 2 to be a value");
    expectRefusal(
        opBuilderHelperDateToEpochTime, {ref("f"), text("a"), text("b")}, "Expected between 1 and 2 arguments, got 3");
    // The schema must call the field a date. The refusal names the schema type, keyword, where
    // epoch_to_date names the JSON type, string, for the same field.
    expectRefusal(opBuilderHelperDateToEpochTime,
                  {ref("str")},
                  "Expected 'date' reference but got reference 'str' of type 'keyword'");
}
