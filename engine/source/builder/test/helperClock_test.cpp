// Tests of now() and now_epoch().
#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include <date/date.h>

#include "builders/helpers/clock.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

TEST(ClockHelpers, NowAndEpochNameTheSameSecond)
{
    // Retried when the second turns between the two reads.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        // Each helper reads the clock for itself, so the second may turn between these two calls.
        // That gives a mismatch without an error, and the loop then tries again.
        const auto date = map(opBuilderHelperGetDate, {});
        const auto epoch = map(opBuilderHelperEpochTimeFromSystem, {});
        // The checks below read the payloads and dereference the traces, so a failed call has to
        // end the test here.
        ASSERT_TRUE(date.success && epoch.success);
        EXPECT_EQ(*date.trace, "op -> Success");
        EXPECT_EQ(*epoch.trace, "op -> Success");
        ASSERT_TRUE(std::regex_match(date.json, std::regex(R"("\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z")"))) << date.json;
        ASSERT_TRUE(std::regex_match(epoch.json, std::regex(R"(\d+)"))) << epoch.json;

        // The epoch is formatted in the same way as the date, so both can be compared as text. The
        // match above has made sure that it consists of digits.
        const std::chrono::sys_seconds second {std::chrono::seconds {std::stoll(epoch.json)}};
        if (date.json == "\"" + date::format("%Y-%m-%dT%H:%M:%SZ", second) + "\"")
        {
            // One agreement is enough. The failure after the loop is reached only when all three
            // attempts disagree.
            return;
        }
    }
    FAIL() << "now and now_epoch disagree";
}

TEST(ClockHelpers, TakeNoArguments)
{
    // Both refusals happen when the operation is built, before a clock is read.
    expectRefusal(opBuilderHelperGetDate, {val("1")}, "Expected 0 arguments, got 1");
    expectRefusal(opBuilderHelperEpochTimeFromSystem, {val("1")}, "Expected 0 arguments, got 1");
}
