#include <gtest/gtest.h>

#include <hlp/apply.hpp>
#include <logpar/logpar.hpp>
#include <logpar/registerParsers.hpp>

#include "fixture.hpp"

namespace
{
class LogparRun : public ::testing::Test
{
protected:
    void SetUp() override { hlp::logpar::registerParsers(logpar); }

    // The event written by the pattern, or the failure text.
    std::string run(std::string_view expression, std::string_view line)
    {
        const auto parser = logpar.build(expression);
        json::Json event;
        if (auto error = hlp::parser::parseInto(parser, line, event, true))
        {
            return "error: " + error->message;
        }
        return event.str();
    }

    std::shared_ptr<schemf::Schema> schema = fixtureSchema();
    hlp::logpar::Logpar logpar {overrides(R"({"labels": "kv"})"), schema};
};

constexpr const char* kPattern = R"(<source.ip> <_kv/kv/=/ /"/\\><event.start/%FT%TZ>(? [<_x>]))";
} // namespace

TEST_F(LogparRun, LiteralsFieldsKeyValueDateAndOptionalGroup)
{
    EXPECT_EQ(json::Json(run(kPattern, R"(10.0.0.1 user=bob msg="a b" 2024-01-31T10:00:00Z)").c_str()),
              json::Json(R"({"source": {"ip": "10.0.0.1"},
                             "_kv": {"user": "bob", "msg": "a b"},
                             "event": {"start": "2024-01-31T10:00:00.000Z"}})"));
    EXPECT_EQ(json::Json(run(kPattern, "::1 a.b=1 2024-01-31T10:00:00Z [more text]").c_str()),
              json::Json(R"({"source": {"ip": "::1"},
                             "_kv": {"a": {"b": "1"}},
                             "event": {"start": "2024-01-31T10:00:00.000Z"},
                             "_x": "more text"})"));
}

TEST_F(LogparRun, MismatchWritesNothing)
{
    // Left-over text: the end-of-input parser fails there.
    EXPECT_EQ(run("<source.ip> ", "10.0.0.1 tail"), "error: Parser EOF failed at: tail");
    // A segment that matched but does not convert.
    EXPECT_EQ(run(kPattern, "10.0.0.300 a=1 2024-01-31T10:00:00Z"), "error: Invalid IPv4 or IPv6 address");
    // The date stands before the group, so it is a choice of two dates.
    EXPECT_EQ(run(kPattern, "10.0.0.1 a=1 2024-01-31"),
              "error: Parser choice: both failed failed at: 2024-01-31");
    EXPECT_EQ(run("<source.ip>?<_host> <source.port>", "example.org x"),
              "error: Parser <source.port> failed at: x");
}

TEST_F(LogparRun, ChoicesOptionalsOverridesAndTypes)
{
    const char* choice = "<source.ip>?<_host> <source.port>";
    EXPECT_EQ(run(choice, "10.0.0.1 80"), R"({"source":{"ip":"10.0.0.1","port":80}})");
    EXPECT_EQ(run(choice, "example.org 80"), R"({"_host":"example.org","source":{"port":80}})");

    const char* optional = "<?source.ip>-<event.code>";
    EXPECT_EQ(run(optional, "-x"), R"({"event":{"code":"x"}})");
    EXPECT_EQ(run(optional, "10.0.0.1-x"), R"({"source":{"ip":"10.0.0.1"},"event":{"code":"x"}})");

    // An object field parsed by its override; "~" matches and writes nothing.
    EXPECT_EQ(run("<~/ip> <labels/=/,/'/\\\\>", "10.0.0.1 k=v,q='x y'"), R"({"labels":{"k":"v","q":"x y"}})");
    EXPECT_EQ(run("<num.double> <num.scaled>", "1.5 1.5"), R"({"num":{"double":1.5,"scaled":1.5}})");
    EXPECT_EQ(run("<_n/long>", "12"), R"({"_n":12})");
}

TEST_F(LogparRun, ParserOutlivesTheCompiler)
{
    hlp::parser::Parser parser;
    {
        auto schema = fixtureSchema();
        hlp::logpar::Logpar local(overrides(), schema);
        hlp::logpar::registerParsers(local);
        parser = local.build("<source.ip> <message>");
    }
    json::Json event;
    EXPECT_FALSE(hlp::parser::parseInto(parser, "10.0.0.1 hello world", event, true));
    EXPECT_EQ(event.str(), R"({"source":{"ip":"10.0.0.1"},"message":"hello world"})");
}

namespace
{
struct BuilderCase
{
    const char* pattern;
    const char* line;
    const char* expected;
};

class LogparBuilders
    : public LogparRun
    , public ::testing::WithParamInterface<BuilderCase>
{
};

// Each parser type reaches its own factory: a value only that factory takes
// (or refuses) as it does.
TEST_P(LogparBuilders, TypeNamesTheRightFactory)
{
    const auto& c = GetParam();
    EXPECT_EQ(run(c.pattern, c.line), c.expected) << c.pattern << " on " << c.line;
}

constexpr const char* kOutOfRange = "error: Number is out of range";

INSTANTIATE_TEST_SUITE_P(
    Table,
    LogparBuilders,
    ::testing::Values(
        BuilderCase {"<_v/byte>", "127", R"({"_v":127})"},
        BuilderCase {"<_v/byte>", "128", kOutOfRange},
        BuilderCase {"<_v/short>", "32767", R"({"_v":32767})"},
        BuilderCase {"<_v/short>", "32768", kOutOfRange},
        BuilderCase {"<_v/integer>", "2147483647", R"({"_v":2147483647})"},
        BuilderCase {"<_v/integer>", "2147483648", kOutOfRange},
        BuilderCase {"<_v/long>", "9223372036854775807", R"({"_v":9223372036854775807})"},
        BuilderCase {"<_v/long>", "9223372036854775808", kOutOfRange},
        BuilderCase {"<_v/unsigned_long>", "18446744073709551615", R"({"_v":18446744073709551615})"},
        BuilderCase {"<_v/unsigned_long>", "-1", "error: Expected a number"},
        BuilderCase {"<_v/float>", "0.1", R"({"_v":0.10000000149011612})"},
        BuilderCase {"<_v/half_float>", "65505", kOutOfRange},
        BuilderCase {"<_v/half_float>", "0.1", R"({"_v":0.10000000149011612})"},
        BuilderCase {"<_v/double>", "0.1", R"({"_v":0.1})"},
        BuilderCase {"<_v/scaled_float>", "0.1", R"({"_v":0.1})"},
        BuilderCase {"<_v/text>", "a b", R"({"_v":"a b"})"},
        BuilderCase {"<_v/literal/ab>", "ab", R"({"_v":"ab"})"},
        BuilderCase {"<_v/quoted>", R"("a \"b\"")", R"({"_v":"a \"b\""})"},
        BuilderCase {"<_v/between/[/]>", "[x]", R"({"_v":"x"})"},
        BuilderCase {"<_v/binary>", "QUJD", R"({"_v":"QUJD"})"},
        BuilderCase {"<_v/csv/a/b>", R"("x""y",2)", R"({"_v":{"a":"x\"y","b":"2"}})"},
        BuilderCase {R"(<_v/dsv/|/'/\\/a/b>)", R"('x\'y'|2)", R"({"_v":{"a":"x'y","b":"2"}})"},
        BuilderCase {"<_v/json>", R"({"a":[1]})", R"({"_v":{"a":[1]}})"},
        BuilderCase {"<_v/xml>", R"(<a k="1"/>)", R"({"_v":{"a":{"@k":"1"}}})"},
        BuilderCase {"<_v/kv/:/,/'/\\\\>", "a:1,b:'x,y'", R"({"_v":{"a":"1","b":"x,y"}})"},
        BuilderCase {"<_v/bool>", "TRUE", R"({"_v":true})"},
        BuilderCase {"<_v/useragent>", "curl/8.0", R"({"_v":{"original":"curl/8.0"}})"},
        BuilderCase {"<_v/ip>", "::1", R"({"_v":"::1"})"},
        BuilderCase {"<_v/date/%F>", "2024-01-31", R"({"_v":"2024-01-31T00:00:00.000Z"})"},
        BuilderCase {"<_v/uri>",
                     "http://h/p",
                     R"({"_v":{"domain":"h","original":"http://h/p","path":"/p","scheme":"http"}})"},
        BuilderCase {"<_v/fqdn>", "a..b", "error: Parser <_v/fqdn> failed at: a..b"},
        BuilderCase {"<_v/file>", "/x/y.TXT", R"({"_v":{"ext":"txt","name":"y.TXT","path":"/x"}})"},
        BuilderCase {"<~/ignore/ab>", "abab", "null"},
        BuilderCase {"<_v/alphanumeric>", "a-1", "error: Parser EOF failed at: -1"}));
} // namespace
