// Tests of the "json" parser: values and their remainders, the 256-container limit,
// an empty target and refused options.
#include <gtest/gtest.h>

#include <hlp/parsers/json.hpp>

#include "parserCase.hpp"

namespace
{
using namespace hlptest;
using hlp::parsers::getJSONParser;

// Parameter fixture for the JSON rows, whose options are likewise left empty because the parser is
// built without them.
class JSONParse : public ::testing::TestWithParam<ParserCase>
{
};

TEST_P(JSONParse, Table)
{
    const auto& c = GetParam();
    EXPECT_EQ(run(getJSONParser(params()), c.input), c.expected);
}

// One value is read from the start and what follows is left, so "123abc" gives 123 and leaves
// "abc". Blanks before the value are skipped, but a failure returns the input with them. Trailing
// commas, comments, NaN and raw control characters inside strings are refused.
INSTANTIATE_TEST_SUITE_P(
    Values,
    JSONParse,
    ::testing::Values(ParserCase {{}, "[1,{}] tail", matched(" tail", R"({"f":[1,{}]})")},
                      ParserCase {{}, "  [1,2]", matched("", R"({"f":[1,2]})")},
                      ParserCase {{}, "true false", matched(" false", R"({"f":true})")},
                      ParserCase {{}, "123abc", matched("abc", R"({"f":123})")},
                      ParserCase {{}, R"({"a":{"b":"c"},"n":null,"d":1.5})",
                                  matched("", R"({"f":{"a":{"b":"c"},"n":null,"d":1.5}})")},
                      ParserCase {{}, R"("text" x)", matched(" x", R"({"f":"text"})")},
                      ParserCase {{}, "", failed("")},
                      ParserCase {{}, "   ", failed("   ")},
                      ParserCase {{}, "[1,2,]", failed("[1,2,]")},
                      ParserCase {{}, R"({"a":1,})", failed(R"({"a":1,})")},
                      ParserCase {{}, "// c\n1", failed("// c\n1")},
                      ParserCase {{}, "NaN", failed("NaN")},
                      ParserCase {{}, "[1,", failed("[1,")},
                      ParserCase {{}, std::string("\"a\0b\"", 5), failed(std::string("\"a\0b\"", 5))},
                      ParserCase {{}, "\"a\tb\"", failed("\"a\tb\"")}));

TEST(JSONParser, NestingLimitIs256Containers)
{
    const auto parser = getJSONParser(params());
    // Arrays inside one another, n deep: nested(2) is "[[]]".
    const auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(run(parser, nested(256)).matched);
    // One container past the limit fails the whole input and has its own trace, unlike a syntax
    // error.
    EXPECT_EQ(run(parser, nested(257)), failed(nested(257), "NAME: nesting depth exceeds the limit (256)"));
}

// The value is still checked without a target, and bad JSON is a failed match rather than a match
// with an error result.
TEST(JSONParser, EmptyTargetChecksButWritesNothing)
{
    const auto json = getJSONParser(params({}, {}, ""));
    EXPECT_EQ(run(json, "{\"a\":1}"), matched("", "null"));
    EXPECT_EQ(run(json, "{\"a\":}"), failed("{\"a\":}"));
}

TEST(JSONParser, RefusesOptions)
{
    expectRefused([] { getJSONParser(params({"x"})); }, "JSON parser do not accept arguments!");
}
} // namespace
