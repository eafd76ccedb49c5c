// Tests of the "fqdn" parser: names, lengths, leading and doubled dots and their traces.
#include <gtest/gtest.h>

#include <hlp/parsers/fqdn.hpp>

#include "parserCase.hpp"

namespace
{
using namespace hlptest;
using hlp::parsers::getFQDNParser;

// Parameter fixture for the host name rows. The options of a row are not passed on to the parser,
// so they stay empty here.
class FQDNParse : public ::testing::TestWithParam<ParserCase>
{
};

TEST_P(FQDNParse, Table)
{
    const auto& c = GetParam();
    EXPECT_EQ(run(getFQDNParser(params()), c.input), c.expected);
}

// Builds the expected match under the field "f". The name is pasted into the JSON without
// escaping, so it must hold no quote or backslash.
Run host(const std::string& name, const std::string& remaining = "")
{
    return matched(remaining, R"({"f":")" + name + R"("})");
}

// Labels of 63 characters and dots: n characters in all.
std::string hostOfLength(size_t n)
{
    std::string name;
    while (name.size() < n)
    {
        // Positions 63, 127 and 191 get the dot. For n = 253 that is three labels of 63 and a last
        // one of 61; an n divisible by 64 would end in a dot.
        name += name.size() % 64 == 63 ? '.' : 'a';
    }
    return name;
}

// The limit is on the whole name, 253 characters, and not on a label: 70 letters before ".com"
// pass. One character more fails the whole input instead of matching a shorter part. One dot at
// the end is accepted and kept, two are not.
INSTANTIATE_TEST_SUITE_P(
    Rules,
    FQDNParse,
    ::testing::Values(ParserCase {{}, "www.example.com:443", host("www.example.com", ":443")},
                      ParserCase {{}, "example.com.", host("example.com.")},
                      ParserCase {{}, "-a-.b", host("-a-.b")},
                      ParserCase {{}, "10.0.0.1 x", host("10.0.0.1", " x")},
                      ParserCase {{}, std::string(70, 'a') + ".com", host(std::string(70, 'a') + ".com")},
                      ParserCase {{}, hostOfLength(253), host(hostOfLength(253))},
                      ParserCase {{}, hostOfLength(254), failed(hostOfLength(254))},
                      ParserCase {{}, "." + hostOfLength(299), failed("." + hostOfLength(299))},
                      ParserCase {{}, ".example.com", failed(".example.com")},
                      ParserCase {{}, "a..b", failed("a..b")},
                      ParserCase {{}, "ab..", failed("ab..")},
                      ParserCase {{}, "_dmarc.example.com", failed("_dmarc.example.com")},
                      ParserCase {{}, " example.com", failed(" example.com")},
                      ParserCase {{}, "\xc3\xa9t\xc3\xa9.fr", failed("\xc3\xa9t\xc3\xa9.fr")},
                      ParserCase {{}, "", failed("")}));

TEST(FQDNParser, RuleMessagesAreTheSyntaxTraces)
{
    const auto parser = getFQDNParser(params());
    // A name that is too long leaves the bare parser name as its trace, with no text about the
    // length.
    EXPECT_EQ(parser(hostOfLength(254)).trace, "NAME");
    // No end token needed; options refused.
    EXPECT_EQ(run(getFQDNParser(params({}, {}, "")), "a.b"), matched("", "null"));
    expectRefused([] { getFQDNParser(params({"x"})); }, "FQDN parser do not accept arguments!");
}
} // namespace
