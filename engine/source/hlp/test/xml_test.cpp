// Tests of the "xml" parser: the default and windows modules, the nesting limit,
// end tokens, an empty target and refused parameters.
#include <gtest/gtest.h>

#include <hlp/parsers/xml.hpp>

#include "parserCase.hpp"

namespace
{
using namespace hlptest;
using hlp::parsers::getXMLParser;

class XMLParse : public ::testing::TestWithParam<ParserCase>
{
};

TEST_P(XMLParse, Table)
{
    const auto& c = GetParam();
    // The parser is built anew from the row's options, so no row depends on another.
    EXPECT_EQ(run(getXMLParser(params(c.options, {""})), c.input), c.expected);
}

// Expects the whole input to be consumed and `json` to be the value of member f, so that a row
// spells out only what its document turns into.
Run xml(const std::string& json)
{
    return matched("", R"({"f":)" + json + "}");
}

// These rows fix the mapping: attributes become "@" members and text becomes "#text". A repeated
// sibling turns its member into an array, which later ones join even after another element in
// between. Of text split by a child only the first piece is kept, so t<b/>u gives "t". Malformed
// documents still count as matched input; the error shows only in the outcome.
INSTANTIATE_TEST_SUITE_P(
    Default,
    XMLParse,
    ::testing::Values(
        ParserCase {{}, R"(<a x="1"><b>t</b><b>u</b><c/></a>)", xml(R"({"a":{"@x":"1","b":[{"#text":"t"},{"#text":"u"}],"c":{}}})")},
        ParserCase {{"default"}, "<r><b>1</b><c/><b>2</b><b>3</b></r>",
                    xml(R"({"r":{"b":[{"#text":"1"},{"#text":"2"},{"#text":"3"}],"c":{}}})")},
        ParserCase {{}, "<a>text</a>", xml(R"({"a":{"#text":"text"}})")},
        ParserCase {{}, "<a> x </a>", xml(R"({"a":{"#text":" x "}})")},
        ParserCase {{}, "<a><![CDATA[x<y]]></a>", xml(R"({"a":{"#text":"x<y"}})")},
        ParserCase {{}, "<a>&lt;&#65;</a>", xml(R"({"a":{"#text":"<A"}})")},
        ParserCase {{}, R"(<a k="v">t<b/>u</a>)", xml(R"({"a":{"#text":"t","@k":"v","b":{}}})")},
        ParserCase {{}, "<?xml version=\"1.0\"?><!-- c --><a/>", xml(R"({"a":{}})")},
        ParserCase {{}, "<a/><b/>", xml(R"({"a":{},"b":{}})")},
        ParserCase {{}, "<ns:item>1</ns:item>", xml(R"({"ns:item":{"#text":"1"}})")},
        ParserCase {{}, "not xml", matched("", "error: Invalid XML")},
        ParserCase {{}, "<a><b></a>", matched("", "error: Invalid XML")}));

// With this module a Data element that has a Name becomes a plain string member of its parent, and
// Data elements without one make the parent an array. The match is case-sensitive: "data" keeps
// the default mapping. The Event root leaves no level of its own in the result.
INSTANTIATE_TEST_SUITE_P(
    Windows,
    XMLParse,
    ::testing::Values(
        ParserCase {{"windows"},
                    R"(<Event xmlns="u"><System><EventID>4624</EventID></System><EventData>)"
                    R"(<Data Name="User">bob</Data><Data Name="Logon.Type">2</Data></EventData></Event>)",
                    xml(R"({"System":{"EventID":{"#text":"4624"}},"EventData":{"User":"bob","Logon.Type":"2"}})")},
        ParserCase {{"windows"}, "<EventData><Data>a</Data><Data>b</Data></EventData>", xml(R"({"EventData":["a","b"]})")},
        ParserCase {{"windows"}, R"(<EventData><Data Name="">x</Data><Data Name="a/b~c"/></EventData>)",
                    xml(R"({"EventData":{"":"x","a/b~c":""}})")},
        ParserCase {{"windows"}, R"(<data Name="x">1</data>)", xml(R"({"data":{"#text":"1","@Name":"x"}})")},
        // An element named like a member that a Data element wrote replaces it.
        ParserCase {{"windows"}, R"(<E><Data Name="x">1</Data><x>2</x></E>)", xml(R"({"E":{"x":{"#text":"2"}}})")}));

// Nests n elements, the innermost one empty: nested(2) is "<e><e></e></e>".
std::string nested(size_t n)
{
    std::string text;
    for (size_t i = 0; i < n; ++i)
    {
        text += "<e>";
    }
    for (size_t i = 0; i < n; ++i)
    {
        text += "</e>";
    }
    return text;
}

TEST(XMLParser, NestingLimit)
{
    const auto parser = getXMLParser(params({}, {""}));
    // The object that holds the outermost element counts as a level too, so 255 elements reach
    // depth 256, which is still allowed, and 256 elements reach 257.
    const auto deep = run(parser, nested(255));
    EXPECT_EQ(deep.outcome.find("error"), std::string::npos);
    EXPECT_EQ(run(parser, nested(256)), matched("", "error: XML nesting depth exceeds the limit (256)"));
    // With false as the third argument the same failure carries no message text.
    EXPECT_EQ(run(parser, nested(256), false), matched("", "error: "));
    // A second element of a name moves the first one down a level inside the new array:
    // 254 nested under r reach depth 256 alone, 257 once moved.
    const auto moved = "<r>" + nested(254) + "<e/></r>";
    EXPECT_EQ(run(parser, moved), matched("", "error: XML nesting depth exceeds the limit (256)"));
    // One level less: r and 253 elements reach depth 255, and the move into the array makes it
    // 256, exactly the limit.
    EXPECT_EQ(run(parser, "<r>" + nested(253) + "<e/></r>").outcome.find("error"), std::string::npos);
}

TEST(XMLParser, EndTokenAndEmptyTarget)
{
    const auto parser = getXMLParser(params({}, {" END"}));
    // The end token only bounds the document; it is left in the remainder for whatever parses
    // next.
    EXPECT_EQ(run(parser, "<a>1</a> END"), matched(" END", R"({"f":{"a":{"#text":"1"}}})"));
    const auto noTarget = getXMLParser(params({}, {""}, ""));
    EXPECT_EQ(run(noTarget, "<a/>"), matched("", "null"));
    // Having no target drops the value, not the check: an unclosed element is still reported.
    EXPECT_EQ(run(noTarget, "<a>"), matched("", "error: Invalid XML"));
}

TEST(XMLParser, FactoryRefusals)
{
    expectRefused([] { getXMLParser(params({})); }, "XML parser requires end token.");
    // "default" is a valid module, so it is the number of arguments that is refused.
    expectRefused([] { getXMLParser(params({"default", "x"}, {""})); }, "XML parser requires 0 or 1 arguments.");
    // Module names are case-sensitive: "windows" is accepted above.
    expectRefused([] { getXMLParser(params({"Windows"}, {""})); }, "XML parser module Windows not found.");
}
} // namespace
