// Tests of the "csv" and "dsv" parsers: quoting, field counts, end tokens, deep headers
// and refused parameters.
#include <gtest/gtest.h>

#include <hlp/parsers/dsv.hpp>

#include "parserCase.hpp"

namespace
{
using namespace hlptest;
using hlp::parsers::getCSVParser;
using hlp::parsers::getDSVParser;

// Parameter fixture for the CSV rows. A row gives the headers, the input and the whole expected
// result, so what the parser leaves unread is checked together with the fields it wrote.
class CSVParse : public ::testing::TestWithParam<ParserCase>
{
};

TEST_P(CSVParse, Table)
{
    const auto& c = GetParam();
    // The empty stop string has to be passed, because the factory refuses a CSV parser without
    // one. It sets no bound: the record runs on through the input, which is why "1,2,3" with two
    // headers fails at ",3".
    EXPECT_EQ(run(getCSVParser(params(c.options, {""})), c.input), c.expected);
}

const std::vector<std::string> kAB {"a", "b"};

// A quote closes a quoted field where a delimiter follows: in "a"b",2 the second quote stays as
// data and the third one closes, giving a"b. In "a" ,2 a space follows the quote, so the field
// never closes. A failure carries the rest from where reading stopped, such as the empty text when
// "1" runs out of fields, but "No fields found" when the first field itself is unreadable. Empty
// fields become null, quoted or not, numbers stay strings, and a dot in a header nests the field.
INSTANTIATE_TEST_SUITE_P(
    Quoting,
    CSVParse,
    ::testing::Values(
        ParserCase {kAB, "1,2", matched("", R"({"f":{"a":"1","b":"2"}})")},
        ParserCase {kAB, "1,2,3", failed(",3")},
        ParserCase {kAB, "1", failed("")},
        ParserCase {kAB, "1,", matched("", R"({"f":{"a":"1","b":null}})")},
        ParserCase {kAB, ",", matched("", R"({"f":{"a":null,"b":null}})")},
        ParserCase {kAB, R"("","")", matched("", R"({"f":{"a":null,"b":null}})")},
        ParserCase {kAB, R"("x,y",2)", matched("", R"({"f":{"a":"x,y","b":"2"}})")},
        ParserCase {kAB, R"("say ""hi""",2)", matched("", R"({"f":{"a":"say \"hi\"","b":"2"}})")},
        ParserCase {kAB, R"("a"b",2)", matched("", R"({"f":{"a":"a\"b","b":"2"}})")},
        ParserCase {kAB, R"("a" ,2)", failed("No fields found")},
        ParserCase {kAB, R"(a"b,2)", failed("No fields found")},
        ParserCase {kAB, R"(a",2)", failed("No fields found")},
        ParserCase {kAB, R"("abc)", failed("No fields found")},
        ParserCase {kAB, R"(1,"a)", failed(R"(,"a)")},
        ParserCase {kAB, R"(C:\dir,"C:\x ""y""")", matched("", R"({"f":{"a":"C:\\dir","b":"C:\\x \"y\""}})")},
        ParserCase {{"src.ip", "b"}, "1.2.3.4,2", matched("", R"({"f":{"src":{"ip":"1.2.3.4"},"b":"2"}})")},
        ParserCase {{"a~b", "b"}, "1,2", matched("", R"({"f":{"a~b":"1","b":"2"}})")}));

class DSVParse : public ::testing::TestWithParam<ParserCase>
{
};

TEST_P(DSVParse, Table)
{
    const auto& c = GetParam();
    EXPECT_EQ(run(getDSVParser(params(c.options, {""})), c.input), c.expected);
}

// Order matters here: delimiter, quote and escape come first, and the headers follow.
const std::vector<std::string> kPipe {"|", "\"", "\\", "h1", "h2"};

// With a separate escape character, a backslash before a quote is dropped and the quote kept;
// before other characters the backslash stays. It does not escape itself: in "a\\"|c the second
// backslash still takes the quote, so the field is left without a closing one and fails.
INSTANTIATE_TEST_SUITE_P(
    Escapes,
    DSVParse,
    ::testing::Values(
        ParserCase {kPipe, R"("a\"b"|c)", matched("", R"({"f":{"h1":"a\"b","h2":"c"}})")},
        ParserCase {kPipe, R"("a\b"|c)", matched("", R"({"f":{"h1":"a\\b","h2":"c"}})")},
        // Escapes before other characters stay when a quote is escaped in the same field.
        ParserCase {kPipe, R"("C:\dir\"x\""|c)", matched("", R"({"f":{"h1":"C:\\dir\"x\"","h2":"c"}})")},
        ParserCase {kPipe, R"(x|"y|z")", matched("", R"({"f":{"h1":"x","h2":"y|z"}})")},
        ParserCase {kPipe, R"("a\\"|c)", failed("No fields found")},
        ParserCase {kPipe, "x|y", matched("", R"({"f":{"h1":"x","h2":"y"}})")}));

TEST(DSVParser, EndTokenBoundsTheRecord)
{
    const auto parser = getCSVParser(params(kAB, {" "}));
    // The stop string is found but not consumed, so the rest begins with the space.
    EXPECT_EQ(run(parser, "1,2 rest"), matched(" rest", R"({"f":{"a":"1","b":"2"}})"));
    // A stop string that is not in the input fails the parser, even though both fields are there.
    EXPECT_EQ(run(parser, "1,2"), failed("1,2"));
    // With an empty target the record is still parsed, but nothing is written.
    EXPECT_EQ(run(getCSVParser(params(kAB, {""}, "")), "1,2"), matched("", "null"));
}

TEST(DSVParser, HeaderDeeperThan256LevelsFails)
{
    std::string header = "k";
    // Adds 256 levels to the first "k", which makes 257 names in the path.
    for (int i = 0; i < 256; ++i)
    {
        header += ".k";
    }
    const auto parser = getCSVParser(params({"a", header}, {""}));
    // The factory accepts the deep header; the failure comes while parsing. Field "a" has been
    // read by then, so the rest is "2".
    EXPECT_EQ(run(parser, "1,2"), failed("2", "NAME: field path nesting depth exceeds the limit (256)"));
}

TEST(DSVParser, FactoryRefusals)
{
    // This call lacks a stop string as well, so the message also shows that the headers are
    // counted first.
    expectRefused([] { getCSVParser(params({"a"})); }, "CSV parser need at least two headers");
    expectRefused([] { getCSVParser(params(kAB)); }, "CSV/DSV parser needs a stop string");
    expectRefused([] { getDSVParser(params({"|", "\"", "\\", "h1"}, {""})); },
                  "Need at least five options: delim, quote, escape characters and two headers");
    expectRefused([] { getDSVParser(params({"||", "\"", "\\", "h1", "h2"}, {""})); },
                  "Delim, quote and escape characters must be single characters");
    expectRefused([] { getDSVParser(params(kPipe)); }, "CSV/DSV parser needs a stop string");
}
} // namespace
