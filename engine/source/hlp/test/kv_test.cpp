// Tests of the "kv" parser: separators, quoting and escapes, nested dotted keys
// and their depth limit, and refused parameters.
#include <gtest/gtest.h>

#include <hlp/parsers/kv.hpp>

#include "parserCase.hpp"

namespace
{
using namespace hlptest;
using hlp::parsers::getKVParser;

// Each case builds its own parser from its options, so one table body serves both suites below and
// cases share no state.
class KVParse : public ::testing::TestWithParam<ParserCase>
{
};

TEST_P(KVParse, Table)
{
    const auto& c = GetParam();
    // The comparison covers the unconsumed rest of the input as well as the written event, where
    // the pairs land below the member "f".
    EXPECT_EQ(run(getKVParser(params(c.options)), c.input), c.expected);
}

// The order is fixed: separator, delimiter, quote, escape.
const std::vector<std::string> kStd {"=", " ", "\"", "\\"};
// Quote and escape are the same character here, so a doubled quote inside a quoted value stands
// for one: "x""y" gives x"y, and a backslash is ordinary text.
const std::vector<std::string> kDoubledQuote {"=", " ", "\"", "\""};

// Pairs are read until a piece has no separator. In "a=1 b=two words" the value of b ends at the
// space, which is consumed, and "words" is left over. Empty values, quoted or not, become null,
// while an empty key fails. An unclosed quote fails at the quote itself, not at the start of the
// line. With ";" as the delimiter the space after it stays in the key " b".
INSTANTIATE_TEST_SUITE_P(
    Quoting,
    KVParse,
    ::testing::Values(
        ParserCase {kStd, "a=1 b=2", matched("", R"({"f":{"a":"1","b":"2"}})")},
        ParserCase {kStd, "a=1 b=2 rest of line", matched("rest of line", R"({"f":{"a":"1","b":"2"}})")},
        ParserCase {kStd, "a=1 b=two words", matched("words", R"({"f":{"a":"1","b":"two"}})")},
        ParserCase {kStd, R"(user="john smith" id=7)", matched("", R"({"f":{"user":"john smith","id":"7"}})")},
        ParserCase {kStd, R"("my key"=v)", matched("", R"({"f":{"my key":"v"}})")},
        ParserCase {kStd, "a= b=2", matched("", R"({"f":{"a":null,"b":"2"}})")},
        ParserCase {kStd, R"(a="")", matched("", R"({"f":{"a":null}})")},
        ParserCase {kStd, "src.ip=10.0.0.1 src.port=80", matched("", R"({"f":{"src":{"ip":"10.0.0.1","port":"80"}}})")},
        // A "~" in a key from the event is an ordinary character of the member name.
        ParserCase {kStd, "a~x=1 b~1=2", matched("", R"({"f":{"a~x":"1","b~1":"2"}})")},
        ParserCase {kStd, "=1 a=2", failed("=1 a=2")},
        ParserCase {kStd, R"(a="open b=2)", failed(R"("open b=2)")},
        ParserCase {kStd, "", failed("")},
        ParserCase {{":=", ";", "\"", "\\"}, "a:=1; b:=2", matched("", R"({"f":{"a":"1"," b":"2"}})")}));

INSTANTIATE_TEST_SUITE_P(
    Escapes,
    KVParse,
    ::testing::Values(
        ParserCase {kStd, R"(msg="say \"hi\"" x=1)", matched("", R"({"f":{"msg":"say \"hi\"","x":"1"}})")},
        // An escape before an ordinary character is part of the value...
        ParserCase {kStd, R"(path="C:\dir")", matched("", R"({"f":{"path":"C:\\dir"}})")},
        // ...also when another escape in the same value is real.
        ParserCase {kStd, R"(path="C:\temp \"x\"")", matched("", R"({"f":{"path":"C:\\temp \"x\""}})")},
        ParserCase {kStd, R"(v=a\\b\ c w=1)", matched("", R"({"f":{"v":"a\\b c","w":"1"}})")},
        ParserCase {kStd, R"(v=a\=b)", matched("", R"({"f":{"v":"a=b"}})")},
        ParserCase {kDoubledQuote, R"(a="")", matched("", R"({"f":{"a":"\""}})")},
        ParserCase {kDoubledQuote, R"(a="x""y")", matched("", R"({"f":{"a":"x\"y"}})")},
        ParserCase {kDoubledQuote, R"(a="x\y""z")", matched("", R"({"f":{"a":"x\\y\"z"}})")}));

// Gives one level more than the number of dots: 2 dots make "k.k.k", three levels.
std::string dottedKey(size_t dots)
{
    std::string key = "k";
    for (size_t i = 0; i < dots; ++i)
    {
        key += ".k";
    }
    return key;
}

TEST(KVParser, KeysNestAtMost256Levels)
{
    const auto parser = getKVParser(params(kStd));
    // 255 dots make 256 levels, the deepest key accepted. The nested result is long, so only the
    // absence of an error is checked.
    const auto deep = run(parser, dottedKey(255) + "=v");
    EXPECT_TRUE(deep.matched);
    EXPECT_EQ(deep.outcome.find("error"), std::string::npos);
    // One level more still matches and consumes the input; the refusal shows up in the outcome,
    // not as a failed match.
    EXPECT_EQ(run(parser, dottedKey(256) + "=v"),
              matched("", "error: parse_kv: key nesting depth exceeds the limit (256)"));
    // The limit holds even with no target to write to, and passing false leaves the error without
    // its message.
    EXPECT_EQ(run(getKVParser(params(kStd, {}, "")), dottedKey(256) + "=v", false), matched("", "error: "));
}

TEST(KVParser, EmptyTargetMatchesAndWritesNothing)
{
    EXPECT_EQ(run(getKVParser(params(kStd, {}, "")), "a=1 b=2 x"), matched("x", "null"));
}

TEST(KVParser, FactoryRefusals)
{
    // The factory call sits in a lambda so that it throws inside the helper that checks the
    // message.
    expectRefused([] { getKVParser(params({"=", " ", "\""})); },
                  "KV parser requires four parameters: separator, delimiter, quote character and escape character");
    expectRefused([] { getKVParser(params({"", " ", "\"", "\\"})); },
                  "KV parser: separator and delimiter must be non-empty");
    expectRefused([] { getKVParser(params({"=", " ", "''", "\\"})); },
                  "KV parser: quote and escape must be single characters");
    expectRefused([] { getKVParser(params({"=", "=", "\"", "\\"})); },
                  "KV parser: separator and delimiter must be different");
}
} // namespace
