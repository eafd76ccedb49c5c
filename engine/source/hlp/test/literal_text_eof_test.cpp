// Tests of the "literal", "text" and end-of-input parsers: matches, end tokens
// and refused parameters.
#include <gtest/gtest.h>

#include <hlp/parsers/eof.hpp>
#include <hlp/parsers/literal.hpp>
#include <hlp/parsers/text.hpp>

#include "runParser.hpp"

using namespace hlp::parsers;
using namespace hlptest;

// Each row pairs a ready parser with one input, and the expected run holds the rest of the input
// together with the event or the name of the failing parser. A text parser stops before its end
// token and leaves it in the rest, and it fails when it would take nothing. An empty end token
// takes everything up to the end of the input.
TEST(LiteralTextEofTest, Parse)
{
    const struct
    {
        // End tokens are tried in list order, not by position: on "a b;c", ";" before " " gives "a
        // b", though the space comes sooner, and the reverse order gives "a".
        hlp::parser::Parser parser;
        std::string_view input;
        hlptest::Run expected;
    } cases[] = {
        {getLiteralParser(params({"GET"})), "GET /x", matched(" /x", R"({"f":"GET"})")},
        {getLiteralParser(params({"GET"})), "get /x", failed("get /x")},
        {getLiteralParser(params({"GET"}, {}, "")), "GET /x", matched(" /x", "null")},
        {getTextParser(params({}, {" "})), "alpha beta", matched(" beta", R"({"f":"alpha"})")},
        {getTextParser(params({}, {" "})), " beta", failed(" beta")},
        {getTextParser(params({}, {""})), "alpha beta", matched("", R"({"f":"alpha beta"})")},
        {getTextParser(params({}, {""})), "", failed("")},
        {getTextParser(params({}, {";", " "})), "a b;c", matched(";c", R"({"f":"a b"})")},
        {getTextParser(params({}, {" ", ";"})), "a b;c", matched(" b;c", R"({"f":"a"})")},
        {getTextParser(params({}, {":"})), "abc", failed("abc")},
        {getTextParser(params({}, {" "}, "")), "alpha beta", matched(" beta", "null")},
        {getEofParser(params()), "", matched("", "null")},
        {getEofParser({"EOF", "/f", {}, {}}), "x", failed("x", "EOF")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(run(c.parser, c.input), c.expected);
    }
}

TEST(LiteralTextEofTest, FactoriesRefuseWrongParameters)
{
    expectRefused([] { getLiteralParser(params()); },
                  "Literal parser requires exactly one option with the literal to parse");
    expectRefused([] { getLiteralParser(params({"a", "b"})); },
                  "Literal parser requires exactly one option with the literal to parse");
    // No end token and an unwanted option: the missing stop string is reported first, so the next
    // case needs an end token to reach the option check.
    expectRefused([] { getTextParser(params({"x"})); }, "Text parser needs a stop string");
    expectRefused([] { getTextParser(params({"x"}, {" "})); }, "text parser doesn't accept parameters");
    expectRefused([] { getEofParser(params({"x"})); }, "Eof parser does not accept options");
}
