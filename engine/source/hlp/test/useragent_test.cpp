// Tests of the "useragent" parser: the text up to the end token and refused parameters.
#include <gtest/gtest.h>

#include <hlp/parsers/useragent.hpp>

#include "runParser.hpp"

namespace
{
using namespace hlptest;
using hlp::parsers::getUAParser;

TEST(UserAgentParser, WritesTheTextUpToTheEndToken)
{
    const auto parser = getUAParser(params({}, {"\" "}));
    // The token is a quote followed by a space. The first of the two quotes is followed by another
    // quote, so it does not match and stays in the value; parsing stops at the second one.
    EXPECT_EQ(run(parser, R"(Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 "" rest)"),
              matched(R"(" rest)", R"({"f":{"original":"Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 \""}})"));
    EXPECT_EQ(run(parser, "no end token"), failed("no end token"));
    EXPECT_EQ(run(getUAParser(params({}, {""}, "")), "curl/8.0"), matched("", "null"));
}

TEST(UserAgentParser, FactoryRefusals)
{
    expectRefused([] { getUAParser(params()); }, "User-agent parser needs a stop string");
    // An end token is given here, so the argument alone causes the refusal.
    expectRefused([] { getUAParser(params({"x"}, {""})); }, "User-agent parser do not accept arguments!");
}
} // namespace
