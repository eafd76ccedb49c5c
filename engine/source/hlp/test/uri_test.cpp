// Tests of the "uri" parser: the parts of URLs, runs without detail or target
// and refused parameters.
#include <gtest/gtest.h>

#include <hlp/parsers/uri.hpp>

#include "parserCase.hpp"

namespace
{
using namespace hlptest;
using hlp::parsers::getUriParser;

class URIParse : public ::testing::TestWithParam<ParserCase>
{
};

TEST_P(URIParse, Table)
{
    const auto& c = GetParam();
    EXPECT_EQ(run(getUriParser(params(c.options, {" ", ""})), c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Split,
    URIParse,
    ::testing::Values(
        ParserCase {{},
                    "https://user:pa%20ss@example.com:8080/a/b%2F?x=1&y=2#frag more",
                    matched(" more",
                            R"({"f":{"domain":"example.com","fragment":"frag",)"
                            R"("original":"https://user:pa%20ss@example.com:8080/a/b%2F?x=1&y=2#frag",)"
                            R"("password":"pa%20ss","path":"/a/b%2F","port":"8080","query":"x=1&y=2",)"
                            R"("scheme":"https","username":"user"}})")},
        ParserCase {{},
                    "http://example.com/index.html",
                    matched("",
                            R"({"f":{"domain":"example.com","original":"http://example.com/index.html",)"
                            R"("path":"/index.html","scheme":"http"}})")},
        ParserCase {{},
                    "HTTP://EXAMPLE.com",
                    matched("",
                            R"({"f":{"domain":"EXAMPLE.com","original":"http://EXAMPLE.com/","path":"/",)"
                            R"("scheme":"http"}})")},
        ParserCase {{}, "example.com/index.html", matched("", "error: Error parsing url")},
        ParserCase {{}, "http://[::1/x y", matched(" y", "error: Error parsing url")},
        // No text before the blank: the end of the input is the next end token tried.
        ParserCase {{}, " http://example.com", matched("", "error: Error parsing url")}));

TEST(URIParser, WithoutDetailOrTarget)
{
    EXPECT_EQ(run(getUriParser(params({}, {""})), "example.com", false), matched("", "error: "));
    const auto noTarget = getUriParser(params({}, {""}, ""));
    EXPECT_EQ(run(noTarget, "http://example.com"), matched("", "null"));
    EXPECT_EQ(run(noTarget, "example.com"), matched("", "error: Error parsing url"));
}

TEST(URIParser, FactoryRefusals)
{
    expectRefused([] { getUriParser(params()); }, "Uri parser needs a stop string");
    expectRefused([] { getUriParser(params({"x"}, {""})); }, "URL parser do not accept arguments!");
}
} // namespace
