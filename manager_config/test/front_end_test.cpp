// Tests of the XML front end: size cap, parser lines, entities, UTF-8, "&" and "--".
#include <gtest/gtest.h>

#include "conversion.hpp"

using namespace manager_config;
using manager_config::test::config;
using manager_config::test::convertXml;

namespace
{
// Sends whole XML texts through the converter and looks at the fatal error, which stops a
// conversion, with its message and line number. This helper reduces a result to that message, and
// an empty string means the text was accepted by the front end. Non-fatal problems do not show
// through it, so a text may pass here and still hold options the schema refuses. The expected line
// numbers depend on the newlines placed in each input.
std::string fatalMessage(std::string_view text)
{
    auto result = convertXml(text);
    return result.fatal ? result.fatal->message : "";
}

// A well-formed configuration of exactly `size` bytes (a padded comment).
std::string configOfSize(std::size_t size)
{
    const std::string head = "<kelto_config><!--";
    const std::string tail = "--></kelto_config>";
    // Head and tail take 18 bytes each, so a size of 1048576 gets 1048540 spaces. The size must be
    // at least 36, or the unsigned subtraction wraps round.
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}
} // namespace

TEST(FrontEnd, SizeCapAcceptsTheLimitAndRefusesOneMore)
{
    // The cap is inclusive, and the padding comment leaves no trace in the JSON.
    auto atLimit = convertXml(configOfSize(1048576));
    EXPECT_FALSE(atLimit.fatal);
    EXPECT_EQ(atLimit.json, "{}");

    auto over = convertXml(configOfSize(1048577));
    ASSERT_TRUE(over.fatal);
    EXPECT_EQ(over.fatal->path, "");
    EXPECT_EQ(over.fatal->message, "configuration file larger than 1048576 bytes");
}

TEST(FrontEnd, ParserFailuresCarryTheirLine)
{
    EXPECT_EQ(fatalMessage(""), "invalid XML: No document element found (line 1)");
    // The line is that of the closing tag that does not match, not of the element it should have
    // closed.
    EXPECT_EQ(fatalMessage("<kelto_config>\n<global>\n</remote>\n</kelto_config>"),
              "invalid XML: Start-end tags mismatch (line 3)");
}

TEST(FrontEnd, EntityReferences)
{
    struct Case
    {
        const char* reference;
        bool accepted;
    };
    // Names and the x of a hexadecimal reference are case-sensitive, and the semicolon is
    // required. Length matters too: seven decimal or six hexadecimal digits pass, while eight and
    // seven are treated as a raw ampersand.
    const Case cases[] = {
        {"&amp;", true},  {"&lt;", true},        {"&gt;", true},          {"&apos;", true},
        {"&quot;", true}, {"&#65;", true},       {"&#x41;", true},        {"&#1114111;", true},
        {"&#x10FFFF;", true},
        {"&nbsp;", false}, {"&AMP;", false},     {"&#X41;", false},       {"&amp", false},
        {"& ", false},    {"&#12345678;", false}, {"&#x1234567;", false},
    };
    for (const auto& c : cases)
    {
        auto text = config("\n<cluster>\n<name>a" + std::string(c.reference) + "b</name></cluster>");
        auto message = fatalMessage(text);
        if (c.accepted)
        {
            EXPECT_EQ(message, "") << c.reference;
        }
        else
        {
            EXPECT_EQ(message, "invalid XML: raw '&' must be escaped as '&amp;' (line 3)") << c.reference;
        }
    }
}

// What would reach the JSON document as bytes no strict reader accepts.
TEST(FrontEnd, InvalidUtf8AndImpossibleCharacterReferences)
{
    struct Case
    {
        std::string text;
        std::string problem; // empty: accepted
    };
    const std::string badBytes = "invalid XML: invalid UTF-8 (line 3)";
    const std::string badReference = "invalid XML: invalid character reference (line 3)";
    // The accepted references include U+D7FF and U+E000, the neighbours of the surrogate range.
    // The refused ones have the right form but name no character: 1114112 is one past U+10FFFF,
    // which is 1114111. They therefore get their own message instead of the raw ampersand one.
    const Case cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e", ""},
        {"&#xD7FF;&#xE000;&#x1F600;&#233;", ""},
        {"\xff", badBytes},
        {"\xc0\xaf", badBytes},         // overlong "/"
        {"\xed\xa0\x80", badBytes},     // a surrogate
        {"\xf4\x90\x80\x80", badBytes}, // past U+10FFFF
        {"\xe2\x82", badBytes},         // cut short
        {"&#9999999;", badReference},
        {"&#1234567;", badReference},
        {"&#1114112;", badReference},
        {"&#xD800;", badReference},
        {"&#xDFFF;", badReference},
        {"&#x110000;", badReference},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(fatalMessage(config("\n<cluster>\n<name>a" + c.text + "b</name></cluster>")), c.problem) << c.text;
    }
    // Bytes in a comment are bytes of the file too.
    EXPECT_EQ(fatalMessage("<kelto_config>\n\n<!-- \xff --></kelto_config>"), badBytes);
}

TEST(FrontEnd, AmpersandIsNotExaminedInCommentsCdataDeclarationsOrDoctype)
{
    const char* texts[] = {
        "<kelto_config><!-- a & b --></kelto_config>",
        "<kelto_config><cluster><name><![CDATA[a & b]]></name></cluster></kelto_config>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><?note a & b?><kelto_config/>",
        "<!DOCTYPE kelto_config [<!ENTITY company \"A & B\">]><kelto_config/>",
    };
    for (const auto* text : texts)
    {
        EXPECT_EQ(fatalMessage(text), "") << text;
    }
}

TEST(FrontEnd, DoubleHyphenOnlyRefusedInsideComments)
{
    const std::string refused = "invalid XML: the sequence '--' is not allowed inside a comment (line 2)";
    // The four hyphens are just the opening and closing marks of an empty comment.
    EXPECT_EQ(fatalMessage("<kelto_config>\n<!---->\n</kelto_config>"), "");
    EXPECT_EQ(fatalMessage("<kelto_config>\n<!-- a -- b -->\n</kelto_config>"), refused);
    // The extra hyphen joins the closing mark, which makes a double hyphen before the comment
    // ends.
    EXPECT_EQ(fatalMessage("<kelto_config>\n<!-- ends in a hyphen --->\n</kelto_config>"), refused);
    // CDATA text and attribute values may hold the sequence.
    EXPECT_EQ(fatalMessage("<kelto_config><cluster><name><![CDATA[a--b]]></name><key x=\"a--b\"/></cluster></kelto_config>"),
              "");
}

TEST(FrontEnd, RawAmpersandLineAndParserErrorPrecedence)
{
    std::string text = "<kelto_config>\n\n\n\n\n<cluster>\n<name>a & b</name>\n</cluster>\n</kelto_config>";
    EXPECT_EQ(fatalMessage(text), "invalid XML: raw '&' must be escaped as '&amp;' (line 7)");
    text.replace(text.find("</cluster>"), 10, "</remote>");
    EXPECT_EQ(fatalMessage(text), "invalid XML: Start-end tags mismatch (line 8)");
}

TEST(FrontEnd, RootElementChecks)
{
    EXPECT_EQ(fatalMessage("<kelto_config/>\n<kelto_config/>"),
              "invalid XML: exactly one <kelto_config> root element is expected (line 2)");
    EXPECT_EQ(fatalMessage("\n<config/>"), "invalid XML: the root element must be <kelto_config>, found <config> (line 2)");
    EXPECT_EQ(fatalMessage("<kelto_config version=\"5\"/>"),
              "invalid XML: the <kelto_config> root element takes no attributes");
    // A declaration, comments and processing instructions may surround the root without counting
    // as a second one.
    EXPECT_EQ(fatalMessage("<?xml version=\"1.0\"?>\n<!-- c --><?pi x?><kelto_config/><!-- after -->"), "");
}
