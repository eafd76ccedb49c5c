// Tests of the "alphanumeric", "bool" and "between" parsers: matches, writes, failures
// and refused parameters.
#include <gtest/gtest.h>

#include <hlp/parsers/alphanumeric.hpp>
#include <hlp/parsers/between.hpp>
#include <hlp/parsers/bool.hpp>

#include "runParser.hpp"

using namespace hlp::parsers;
using namespace hlptest;

// A failed row expects the whole input back, as with "[abc", where the start matches but no end
// follows, so a failure consumes nothing. Rows with an empty target still match and consume their
// text, but expect the JSON "null" because nothing is written.
TEST(AlphanumericBoolBetweenTest, Parse)
{
    // Start and end go in as the parser's options, in that order. The default target "/f" produces
    // the "f" key in the expected JSON, and the last row passes "" to cover a match that writes
    // nothing.
    const auto between = [](std::string start, std::string end, std::string target = "/f")
    { return getBetweenParser(params({std::move(start), std::move(end)}, {}, std::move(target))); };
    const struct
    {
        hlp::parser::Parser parser;
        std::string_view input;
        hlptest::Run expected;
    } cases[] = {
        {getAlphanumericParser(params()), "abc123-x", matched("-x", R"({"f":"abc123"})")},
        {getAlphanumericParser(params({"-_"})), "abc123-x", matched("", R"({"f":"abc123-x"})")},
        {getAlphanumericParser(params()), "-abc", failed("-abc")},
        {getAlphanumericParser(params()), "", failed("")},
        {getAlphanumericParser(params({}, {}, "")), "abc", matched("", "null")},
        {getBoolParser(params()), "TRUE", matched("", R"({"f":true})")},
        {getBoolParser(params()), "True", matched("", R"({"f":true})")},
        {getBoolParser(params()), "true", matched("", R"({"f":true})")},
        {getBoolParser(params()), "False,", matched(",", R"({"f":false})")},
        {getBoolParser(params()), "trueish", matched("ish", R"({"f":true})")},
        {getBoolParser(params()), "yes", failed("yes")},
        {getBoolParser(params()), "f", failed("f")},
        {getBoolParser(params({}, {}, "")), "false", matched("", "null")},
        {between("[", "]"), "[a]b]", matched("b]", R"({"f":"a"})")},
        {between("[", "]"), "[]x", matched("x", R"({"f":""})")},
        {between("[", "]"), "[abc", failed("[abc")},
        {between("[", "]"), "[", failed("[")},
        {between("[", "]"), "x[a]", failed("x[a]")},
        {between("", ")"), "abc)def", matched("def", R"({"f":"abc"})")},
        {between("", ")"), "", failed("")},
        {between("id=", ""), "id=42", matched("42", R"({"f":""})")},
        {between("BEGIN", "END"), "begin x END", failed("begin x END")},
        {between("<<", ">>"), "<<a>b>>c", matched("c", R"({"f":"a>b"})")},
        {between("[", "]", ""), "[a]", matched("", "null")},
    };
    for (const auto& c : cases)
    {
        // The checks don't stop the loop, so the trace tells which row failed. Some inputs, such
        // as "abc123-x", occur in two rows; there the expected value tells them apart.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(run(c.parser, c.input), c.expected);
    }
}

TEST(AlphanumericBoolBetweenTest, FactoriesRefuseWrongParameters)
{
    // The factory call sits in a lambda so that the helper runs it, rather than it being evaluated
    // while the arguments are built.
    expectRefused([] { getAlphanumericParser(params({"a", "b"})); },
                  "alphanumeric parser accepts 0 or 1 parameter, a string with the additional characters");
    expectRefused([] { getBoolParser(params({"x"})); }, "bool parser doesn't accept parameters");
    expectRefused([] { getBetweenParser(params({"["})); },
                  "between parser requires exactly two parameters, start and end substrings");
    // The count alone decides here: a third parameter is refused even when it is empty.
    expectRefused([] { getBetweenParser(params({"[", "]", ""})); },
                  "between parser requires exactly two parameters, start and end substrings");
    // One empty side is allowed, as the rows with ("", ")") and ("id=", "") show; only the pair of
    // empty strings is refused.
    expectRefused([] { getBetweenParser(params({"", ""})); },
                  "between parser requires non-empty start and end substrings");
}
