// Tests of the number and address scans against the grammars they are written from:
// the same extent or the same failure on every short text over the characters that matter.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <hlp/parsers/ip.hpp>
#include <hlp/parsers/numeric.hpp>

#include "runParser.hpp"
#include "syntaxFixed.hpp"

using namespace hlp::syntax::fixed;

namespace
{
// Every text of up to length characters of the alphabet.
std::vector<std::string> textsOf(const std::string& alphabet, std::size_t length)
{
    std::vector<std::string> texts {""};
    for (std::size_t from = 0; texts.back().size() < length;)
    {
        const auto to = texts.size();
        for (auto i = from; i < to; ++i)
        {
            for (const char c : alphabet)
            {
                texts.push_back(texts[i] + c);
            }
        }
        from = to;
    }
    return texts;
}

// The field's syntax answers as the grammar: matched or not, and where it ended or failed.
template<typename Grammar>
void expectSameExtent(const hlp::parser::Parser& field, const Grammar& grammar, const std::vector<std::string>& texts)
{
    for (const auto& text : texts)
    {
        const auto expected = grammar(text);
        const auto got = field(text);
        ASSERT_EQ(got.success, expected.success) << '"' << text << '"';
        ASSERT_EQ(got.remaining, expected.remaining) << '"' << text << '"';
        if (!got.success)
        {
            ASSERT_EQ(got.trace, "NAME") << '"' << text << '"';
        }
    }
}

auto numberGrammar()
{
    return seq(opt(char_('-')), times(digit(), 1, 0), opt(char_('.')), times(digit(), 0, 0));
}
} // namespace

TEST(ScanTest, NumbersEndWhereTheirGrammarEnds)
{
    auto texts = textsOf("-1.eE+x", 6);
    texts.insert(texts.end(), {"-12.50e-07x", "3.", "3.e5", "1e", "1e+", "--1", "12345678901234567890.5E+300"});
    const auto exponent = seq(alt(char_('e'), char_('E')), opt(alt(char_('+'), char_('-'))), times(digit(), 1, 0));
    expectSameExtent(hlp::parsers::getNumericParser<std::int64_t>(hlptest::params()), numberGrammar(), texts);
    expectSameExtent(
        hlp::parsers::getNumericParser<double>(hlptest::params()), seq(numberGrammar(), opt(exponent)), texts);
}

TEST(ScanTest, AddressesEndWhereTheirGrammarEnds)
{
    const auto octet = times(digit(), 1, 3);
    const auto ipv4 = seq(times(seq(octet, char_('.')), 3, 3), octet);
    const auto h16 = times(hex(), 0, 4);
    const auto group = seq(h16, char_(':'));
    const auto grammar = alt(alt(ipv4, seq(times(group, 2, 6), ipv4)), seq(times(group, 2, 7), h16));

    auto texts = textsOf("1a.:", 9);
    texts.insert(texts.end(),
                 {"192.0.2.1", "1234.0.2.1", "1.2.3.4.5", "1.2.3", "::1", "::", "fe80::1:2:3:4 x", "12345::1",
                  "1:2:3:4:5:6:7:8:9", "::ffff:192.0.2.1", "a:b:c:d:e:f:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4",
                  "abcd:ef01:2345:6789:abcd:ef01:2345:6789", "g::1", ":1.2.3.4"});
    expectSameExtent(hlp::parsers::getIPParser(hlptest::params()), grammar, texts);
}
