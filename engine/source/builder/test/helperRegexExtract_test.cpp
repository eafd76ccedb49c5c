// Tests of regex_extract and regex_extract_all.
#include <gtest/gtest.h>

#include "builders/helpers/regexExtract.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

TEST(RegexExtractHelper, FirstGroupOfTheFirstMatch)
{
    runCases(
        opBuilderHelperRegexExtract,
        {
            {{ref("t"), text(R"(user=(\w+))")}, R"({"t": "id=1 user=bob x=2"})", true, R"("bob")", "op -> Success"},
            {{ref("t"), text(R"((\d+)-(\d+))")}, R"({"t": "10-20"})", true, R"("10")", "op -> Success"},
            {{ref("t"), text("(a)|b")}, R"({"t": "b"})", true, R"("")", "op -> Success"},
            {{ref("t"), text(R"(\d+)")}, R"({"t": "12"})", false, "null", "[op] -> Regex did not match"},
            {{ref("t"), text("(x)")}, R"({"t": "y"})", false, "null", "[op] -> Regex did not match"},
            {{ref("t"), text("(x)")}, R"({"t": 1})", false, "null", "op -> Reference 't' is not a string"},
            {{ref("t"), text("(x)")}, R"({})", false, "null", "op -> Reference 't' not found"},
        });
}

TEST(RegexExtractHelper, GroupOfEveryMatch)
{
    runCases(
        opBuilderHelperRegexExtractAll,
        {
            {{ref("t"), text(R"((\d))")}, R"({"t": "a1b2c3"})", true, R"(["1", "2", "3"])", "[op] -> Success"},
            {{ref("t"), text("(x*)")}, R"({"t": "ab"})", true, R"(["", "", ""])", "[op] -> Success"},
            {{ref("t"), text("(x*)")}, R"({"t": "\u00e9"})", true, R"(["", ""])", "[op] -> Success"},
            {{ref("t"), text(R"(^(\w))")}, R"({"t": "ab cd"})", true, R"(["a"])", "[op] -> Success"},
            {{ref("t"), text(R"((\d+))")}, R"({"t": "abc"})", false, "null", "[op] -> Failure: Regex did not match"},
            {{ref("t"), text("(x)")},
             R"({"t": 1})",
             false,
             "null",
             "[op] -> Failure: Parameter 't' type is not string"},
            {{ref("t"), text("(x)")}, R"({})", false, "null", "[op] -> Failure: Parameter 't' reference not found"},
        });
}

TEST(RegexExtractHelper, Refusals)
{
    expectRefusal(
        opBuilderHelperRegexExtractAll, {ref("t"), text(R"(\d+)")}, R"(The regex '\d+' has no capturing group)");
    HelperFixture fixture;
    EXPECT_NO_THROW(opBuilderHelperRegexExtract({ref("t"), text(R"(\d+)")}, fixture.ctx));
    EXPECT_THAT(
        [&] {
            opBuilderHelperRegexExtract({ref("t"), text("(")}, fixture.ctx);
        },
        testing::ThrowsMessage<std::runtime_error>(testing::StartsWith("Invalid regex: ")));
    expectRefusal(opBuilderHelperRegexExtract, {ref("t")}, "Expected 2 arguments, got 1");
    expectRefusal(opBuilderHelperRegexExtract, {ref("t"), ref("p")}, "Expected argument 2 to be a value");
    expectRefusal(
        opBuilderHelperRegexExtract, {ref("t"), val("1")}, "Expected 'string' parameter but got type 'number'");
    expectRefusal(opBuilderHelperRegexExtract,
                  {ref("num"), text("(x)")},
                  "Expected 'string' reference but got reference 'num' of type 'number'");
}
