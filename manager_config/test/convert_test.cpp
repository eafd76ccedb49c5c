// Tests of the XML-to-JSON conversion: typed scalars, lists, repeats, attributes, nesting.
#include <gtest/gtest.h>

#include "conversion.hpp"

using namespace manager_config;
using manager_config::test::config;
using manager_config::test::convertXml;

namespace
{
// The JSON of a configuration body, with no problems expected.
std::string json(const std::string& body)
{
    auto result = convertXml(config(body));
    // The streamed text is evaluated only when the expectation fails, so neither the empty
    // optional nor the empty list is touched on success.
    EXPECT_FALSE(result.fatal) << result.fatal->message;
    EXPECT_TRUE(result.problems.empty()) << result.problems.front().toString();
    return result.json;
}

} // namespace

// Each row compares the whole JSON, so an extra or missing member fails as well. Text that does
// not fit the schema's type stays a string exactly as written. For an integer, "+1514" and "-0"
// are numbers, while a leading zero, surrounding blanks, a fraction or a hex prefix keep the
// string. The limits are those of a signed 64-bit integer: 9223372036854775807 is a number, one
// more is a string. Booleans come from yes and no regardless of the case shown, but not from
// "true" or from " yes" with its blank.
TEST(Convert, ScalarsAreTypedByTheSchema)
{
    struct Case
    {
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {"<remote><legacy><port>1514</port></legacy></remote>", R"({"remote":{"legacy":{"port":1514}}})"},
        {"<remote><legacy><port>+1514</port></legacy></remote>", R"({"remote":{"legacy":{"port":1514}}})"},
        {"<remote><legacy><port>01514</port></legacy></remote>", R"({"remote":{"legacy":{"port":"01514"}}})"},
        {"<remote><legacy><port> 1514 </port></legacy></remote>", R"({"remote":{"legacy":{"port":" 1514 "}}})"},
        {"<remote><legacy><port>1.5</port></legacy></remote>", R"({"remote":{"legacy":{"port":"1.5"}}})"},
        {"<remote><legacy><port>-0</port></legacy></remote>", R"({"remote":{"legacy":{"port":0}}})"},
        {"<remote><legacy><port>+</port></legacy></remote>", R"({"remote":{"legacy":{"port":"+"}}})"},
        {"<remote><legacy><port>0x10</port></legacy></remote>", R"({"remote":{"legacy":{"port":"0x10"}}})"},
        {"<task-manager><task_ttl>9223372036854775807</task_ttl></task-manager>",
         R"({"task-manager":{"task_ttl":9223372036854775807}})"},
        {"<task-manager><task_ttl>9223372036854775808</task_ttl></task-manager>",
         R"({"task-manager":{"task_ttl":"9223372036854775808"}})"},
        {"<task-manager><task_ttl>-9223372036854775808</task_ttl></task-manager>",
         R"({"task-manager":{"task_ttl":-9223372036854775808}})"},
        {"<remote><legacy><enabled>Yes</enabled></legacy></remote>", R"({"remote":{"legacy":{"enabled":true}}})"},
        {"<remote><legacy><enabled>NO</enabled></legacy></remote>", R"({"remote":{"legacy":{"enabled":false}}})"},
        {"<remote><legacy><enabled>true</enabled></legacy></remote>", R"({"remote":{"legacy":{"enabled":"true"}}})"},
        {"<remote><legacy><enabled> yes</enabled></legacy></remote>", R"({"remote":{"legacy":{"enabled":" yes"}}})"},
        // Durations take integers and strings alike.
        {"<global><agents_disconnection_time>900</agents_disconnection_time></global>",
         R"({"global":{"agents_disconnection_time":900}})"},
        {"<global><agents_disconnection_time>15m</agents_disconnection_time></global>",
         R"({"global":{"agents_disconnection_time":"15m"}})"},
        // Enum spellings are normalised when exactly one matches.
        {"<cluster><node_type>Worker</node_type></cluster>", R"({"cluster":{"node_type":"worker"}})"},
        {"<cluster><node_type>slave</node_type></cluster>", R"({"cluster":{"node_type":"slave"}})"},
        // Unknown elements are kept as written for the validator to judge.
        {"<remote><https><foo>1</foo></https></remote>", R"({"remote":{"https":{"foo":"1"}}})"},
        {"<bogus><a><b>yes</b></a></bogus>", R"({"bogus":{"a":{"b":"yes"}}})"},
        // An empty object element becomes an empty object.
        {"<remote><legacy/></remote>", R"({"remote":{"legacy":{}}})"},
        {"<remote><legacy>yes</legacy></remote>", R"({"remote":{"legacy":"yes"}})"},
    };
    for (const auto& c : cases)
    {
        // The body is added to the output because the loop would otherwise not tell which row
        // failed.
        EXPECT_EQ(json(c.body), c.expected) << c.body;
    }
}

TEST(Convert, VeryLongNumberStaysAString)
{
    // A 1 with 500000 zeros is far beyond 64 bits; the digits must come back unchanged, neither
    // rounded nor cut.
    const std::string digits = "1" + std::string(500000, '0');
    EXPECT_EQ(json("<remote><legacy><port>" + digits + "</port></legacy></remote>"),
              R"({"remote":{"legacy":{"port":")" + digits + R"("}}})");
}

// A single element is split at commas and its pieces are trimmed, so "tcp, udp" gives two clean
// items. Blank text gives an empty list, yet "tcp,," gives three items because empty pieces are
// kept. Items also go through the enum spelling step, as TCP shows. A wrapper such as <hosts>
// takes its items from its children, and the last row joins a wrapper and a plain repeat of
// <nodes> into one list.
TEST(Convert, Lists)
{
    struct Case
    {
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {"<remote><legacy><protocol>tcp, udp</protocol></legacy></remote>",
         R"({"remote":{"legacy":{"protocol":["tcp","udp"]}}})"},
        {"<remote><legacy><protocol>tcp</protocol><protocol>udp</protocol></legacy></remote>",
         R"({"remote":{"legacy":{"protocol":["tcp","udp"]}}})"},
        // A repeated element is neither split nor trimmed.
        {"<remote><legacy><protocol>tcp</protocol><protocol> udp </protocol></legacy></remote>",
         R"({"remote":{"legacy":{"protocol":["tcp"," udp "]}}})"},
        {"<remote><legacy><protocol>TCP</protocol></legacy></remote>", R"({"remote":{"legacy":{"protocol":["tcp"]}}})"},
        {"<remote><legacy><protocol> </protocol></legacy></remote>", R"({"remote":{"legacy":{"protocol":[]}}})"},
        {"<remote><legacy><protocol>tcp,,</protocol></legacy></remote>",
         R"({"remote":{"legacy":{"protocol":["tcp","",""]}}})"},
        {"<remote><legacy><protocol>,</protocol></legacy></remote>", R"({"remote":{"legacy":{"protocol":["",""]}}})"},
        {"<indexer><hosts><host>http://a:9200</host><host> http://b:9200</host></hosts></indexer>",
         R"({"indexer":{"hosts":["http://a:9200"," http://b:9200"]}})"},
        {"<cluster><nodes><node>10.0.0.1</node></nodes><nodes>10.0.0.2</nodes></cluster>",
         R"({"cluster":{"nodes":["10.0.0.1","10.0.0.2"]}})"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(json(c.body), c.expected) << c.body;
    }
}

TEST(Convert, MalformedListItems)
{
    // Four faults of form in one list: loose text, a child with the wrong name and an item with an
    // element inside are reported, while the two good items around them must survive.
    auto result = convertXml(config("<indexer><hosts>text<host>http://a</host><url>http://b</url>"
                                    "<host><x/></host><host>http://c</host></hosts></indexer>"));
    EXPECT_EQ(result.json, R"({"indexer":{"hosts":["http://a","http://c"]}})");
    EXPECT_EQ(result.problems,
              (Problems {{"/indexer/hosts", "unexpected text content"},
                         {"/indexer/hosts", "unexpected <url> inside <hosts> (expected <host>)"},
                         {"/indexer/hosts/1", "list items must be plain values"}}));
}

TEST(Convert, RepeatedElements)
{
    // For a plain value the first copy wins, and the second is reported under the path they share.
    auto twoPorts = convertXml(config("<remote><https><port>1</port><port>2</port></https></remote>"));
    EXPECT_EQ(twoPorts.json, R"({"remote":{"https":{"port":1}}})");
    EXPECT_EQ(twoPorts.problems, (Problems {{"/remote/https/port", "duplicate element <port>"}}));

    // Two wrappers that both hold item children are not joined, unlike the mixed <nodes> row in
    // Lists: the second one is reported and dropped.
    auto twoLists = convertXml(config("<indexer><hosts><host>a</host></hosts><hosts><host>b</host></hosts></indexer>"));
    EXPECT_EQ(twoLists.json, R"({"indexer":{"hosts":["a"]}})");
    EXPECT_EQ(twoLists.problems, (Problems {{"/indexer/hosts", "duplicate element <hosts>"}}));

    // An unknown repeated element is left to the validator.
    auto unknown = convertXml(config("<remote><foo>1</foo><foo>2</foo></remote>"));
    EXPECT_EQ(unknown.json, R"({"remote":{"foo":"1"}})");
    EXPECT_TRUE(unknown.problems.empty());
}

TEST(Convert, Attributes)
{
    // Attributes become members typed by the schema, so "yes" turns into true, and the element's
    // own text moves to the member "value".
    EXPECT_EQ(json("<auth><force><disconnected_time enabled=\"yes\">1h</disconnected_time></force></auth>"),
              R"({"auth":{"force":{"disconnected_time":{"enabled":true,"value":"1h"}}}})");
    // An explicit <value> child gives the same shape as the plain text above.
    EXPECT_EQ(json("<auth><force><disconnected_time enabled=\"no\"><value>2h</value></disconnected_time></force></auth>"),
              R"({"auth":{"force":{"disconnected_time":{"enabled":false,"value":"2h"}}}})");
    // Here the attribute's value becomes a member name: database="global" wraps the children in
    // "global", and the name "database" disappears.
    EXPECT_EQ(json("<kdb><backup database=\"global\"><interval>1d</interval><max_files>3</max_files></backup></kdb>"),
              R"({"kdb":{"backup":{"global":{"interval":"1d","max_files":3}}}})");
    // With no children to wrap, the member holds an empty string and not an empty object.
    EXPECT_EQ(json("<kdb><backup database=\"global\"/></kdb>"), R"({"kdb":{"backup":{"global":""}}})");
    // A second attribute selects the plain attribute form.
    EXPECT_EQ(json("<kdb><backup database=\"global\" x=\"1\"><interval>1d</interval></backup></kdb>"),
              R"({"kdb":{"backup":{"database":"global","x":"1","interval":"1d"}}})");
}

TEST(Convert, TextInsideAnObjectElement)
{
    // Stray text costs only a problem: it is absent from the JSON, and the elements after it are
    // still converted.
    auto result = convertXml(config("<remote>stray<https><port>1517</port></https></remote>"));
    EXPECT_EQ(result.json, R"({"remote":{"https":{"port":1517}}})");
    EXPECT_EQ(result.problems, (Problems {{"/remote", "unexpected text content"}}));
}

TEST(Convert, NestingLimit)
{
    // The root is level 1; `depth` nested elements below it.
    auto nested = [](int depth)
    {
        std::string open, close;
        for (int i = 0; i < depth; ++i)
        {
            open += "<e" + std::to_string(i) + ">";
            // The closing tag goes in front of the earlier ones so that the nesting matches: a
            // depth of 2 gives <e0><e1>x</e1></e0>.
            close = "</e" + std::to_string(i) + ">" + close;
        }
        return config(open + "x" + close);
    };
    // With the root as level 1, 15 nested elements end at level 16, the last one allowed. Names
    // count from 0, so the deepest is e14 and its text must be present.
    auto atLimit = convertXml(nested(15));
    EXPECT_TRUE(atLimit.problems.empty());
    EXPECT_NE(atLimit.json.find("\"e14\":\"x\""), std::string::npos);

    // One element more reaches level 17. The problem carries the full path of that element, /e0
    // down to /e15.
    auto tooDeep = convertXml(nested(16));
    std::string path;
    for (int i = 0; i < 16; ++i)
    {
        path += "/e" + std::to_string(i);
    }
    EXPECT_EQ(tooDeep.problems, (Problems {{path, "document nested deeper than 16 levels"}}));
    // The conversion stops there without giving up the rest: e14 stays as an empty object and e15
    // is left out.
    EXPECT_NE(tooDeep.json.find("\"e14\":{}"), std::string::npos);
}
