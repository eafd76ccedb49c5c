// Tests of compiled patterns run on log lines with the real parsers: fields, groups,
// choices, mismatches, builders and the guard of first bytes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hlp/apply.hpp>
#include <logpar/logpar.hpp>
#include <logpar/registerParsers.hpp>

#include "fixture.hpp"

namespace
{
// Each test gets a fixture of its own, so a Logpar set up in one test never carries over into the
// next.
class LogparRun : public ::testing::Test
{
protected:
    // The parsers have to be registered before the first build or compile, because the patterns
    // name them by type; doing it here covers every test that uses the member `logpar`.
    void SetUp() override { hlp::logpar::registerParsers(logpar); }

    // The event written by the pattern, or the failure text.
    std::string run(std::string_view expression, std::string_view line)
    {
        // The pattern is built again on each call and the event starts out empty, so two calls in
        // one test share no parsed data.
        const auto parser = logpar.build(expression);
        json::Json event;
        // parseInto returns something that is empty on success and otherwise points to the error,
        // so a true condition here means the line was refused.
        if (auto error = hlp::parser::parseInto(parser, line, event, true))
        {
            // The prefix lets one string carry both outcomes. The guard test looks for it at
            // position 0 to tell a refused line from a matched one.
            return "error: " + error->message;
        }
        // A pattern that matches but writes no field leaves the event untouched, and it prints as
        // `null`; the `<~/ignore/ab>` row expects just that.
        return event.str();
    }

    // Must stay declared above `logpar`: members are initialised in declaration order, and the
    // initialiser of `logpar` reads this pointer.
    std::shared_ptr<schemf::Schema> schema = fixtureSchema();
    hlp::logpar::Logpar logpar {overrides(R"({"labels": "kv"})"), schema};
};

// The kv arguments are the key separator `=`, the space between pairs, the quote `"` and a
// backslash as escape, doubled because a backslash also escapes inside a pattern. No literal
// stands between this field and the date, so the space there in the test lines has to be consumed
// by one of the two.
constexpr const char* kPattern = R"(<source.ip> <_kv/kv/=/ /"/\\><event.start/%FT%TZ>(? [<_x>]))";
} // namespace

TEST_F(LogparRun, LiteralsFieldsKeyValueDateAndOptionalGroup)
{
    // Both sides are parsed and compared as JSON documents, so the line breaks and indentation of
    // the expected text play no part. The optional group finds nothing here and leaves no `_x`
    // member.
    EXPECT_EQ(json::Json(run(kPattern, R"(10.0.0.1 user=bob msg="a b" 2024-01-31T10:00:00Z)").c_str()),
              json::Json(R"({"source": {"ip": "10.0.0.1"},
                             "_kv": {"user": "bob", "msg": "a b"},
                             "event": {"start": "2024-01-31T10:00:00.000Z"}})"));
    // A dot in a key nests the value: `a.b=1` becomes `{"a": {"b": "1"}}`, with the 1 kept as a
    // string. The group now matches ` [more text]`, and only the text between the brackets is
    // captured.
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
    // `example.org` is no address, so the choice falls back to `<_host>` and matches. The failure
    // then comes from the port, and the message quotes the text left at that point, `x`.
    EXPECT_EQ(run("<source.ip>?<_host> <source.port>", "example.org x"),
              "error: Parser <source.port> failed at: x");
}

TEST_F(LogparRun, ChoicesOptionalsOverridesAndTypes)
{
    const char* choice = "<source.ip>?<_host> <source.port>";
    EXPECT_EQ(run(choice, "10.0.0.1 80"), R"({"source":{"ip":"10.0.0.1","port":80}})");
    EXPECT_EQ(run(choice, "example.org 80"), R"({"_host":"example.org","source":{"port":80}})");

    // With `-x` the optional address takes nothing and no `source` member is written, not even an
    // empty one.
    const char* optional = "<?source.ip>-<event.code>";
    EXPECT_EQ(run(optional, "-x"), R"({"event":{"code":"x"}})");
    EXPECT_EQ(run(optional, "10.0.0.1-x"), R"({"source":{"ip":"10.0.0.1"},"event":{"code":"x"}})");

    // An object field parsed by its override; "~" matches and writes nothing.
    EXPECT_EQ(run("<~/ip> <labels/=/,/'/\\\\>", "10.0.0.1 k=v,q='x y'"), R"({"labels":{"k":"v","q":"x y"}})");
    EXPECT_EQ(run("<num.double> <num.scaled>", "1.5 1.5"), R"({"num":{"double":1.5,"scaled":1.5}})");
    // Naming a parser after the slash decides the type of a field: `12` becomes a number here,
    // while `<_host>` above, with no parser named, gives a string.
    EXPECT_EQ(run("<_n/long>", "12"), R"({"_n":12})");
}

TEST_F(LogparRun, ParserOutlivesTheCompiler)
{
    // Declared outside the block so that it is still there once the Logpar that built it and that
    // Logpar's schema are gone; parsing afterwards shows it depends on neither.
    hlp::parser::Parser parser;
    {
        // Hides the fixture's schema on purpose of lifetime: that one lives until the test ends,
        // so a parser still leaning on its schema would not show up with it.
        auto schema = fixtureSchema();
        hlp::logpar::Logpar local(overrides(), schema);
        hlp::logpar::registerParsers(local);
        parser = local.build("<source.ip> <message>");
    }
    json::Json event;
    // The last field runs to the end of the line, so `hello world` is captured with its space.
    EXPECT_FALSE(hlp::parser::parseInto(parser, "10.0.0.1 hello world", event, true));
    EXPECT_EQ(event.str(), R"({"source":{"ip":"10.0.0.1"},"message":"hello world"})");
}

namespace
{
struct BuilderCase
{
    // One row of the table: the pattern, the line it is run on and the exact text run() has to
    // return, which is either compact JSON or a message with the `error: ` prefix.
    const char* pattern;
    const char* line;
    const char* expected;
};

// Joins the fixture, for its run() and registered parsers, with the parameter interface that
// supplies GetParam().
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

// Rows come in pairs where two factories are easy to mix up. A byte takes 127 and refuses 128, a
// short takes 32767 and refuses 32768. The text 0.1 separates the floating types: float stores the
// nearest 32-bit value, printed as 0.10000000149011612, while double gives back 0.1. half_float
// refuses 65505 but keeps 0.1 in 32-bit precision. alphanumeric stops at the dash of `a-1`, so the
// end-of-input parser reports `-1`.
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

namespace
{
// A guard as "starts with x", "contains x" or "first of xyz"; "none" without one.
std::string describe(const std::optional<base::TermGuard>& guard)
{
    if (!guard)
    {
        return "none";
    }
    // Indexed by the numeric value of Kind, so the order must follow that enum; a kind added or
    // moved there needs the same change here.
    const char* kinds[] = {"equals ", "starts with ", "contains ", "first of "};
    auto text = kinds[static_cast<int>(guard->kind)] + guard->text;
    // Further conditions hang off `also` as a linked list. A literal `Accepted ` followed by `
    // from ` reads `starts with Accepted  and contains  from `, the doubled space being the end of
    // the first literal.
    for (const auto* also = guard->also.get(); also != nullptr; also = also->also.get())
    {
        text += std::string(" and ") + kinds[static_cast<int>(also->kind)] + also->text;
    }
    return text;
}

bool holds(const base::TermGuard& guard, std::string_view text)
{
    // The conditions are joined by "and": the rest of the chain is checked first by recursion, and
    // one failure settles the result.
    if (guard.also && !holds(*guard.also, text))
    {
        return false;
    }
    switch (guard.kind)
    {
        case base::TermGuard::Kind::STARTS_WITH: return text.starts_with(guard.text);
        case base::TermGuard::Kind::CONTAINS: return text.find(guard.text) != std::string_view::npos;
        // The empty check must come first, since front() on an empty view is undefined.
        case base::TermGuard::Kind::FIRST_OF: return !text.empty() && guard.text.find(text.front()) != std::string::npos;
        case base::TermGuard::Kind::EQUALS: return text == guard.text;
        default: break;
    }
    // A kind the switch does not know counts as not held, so it fails the test instead of passing
    // unnoticed.
    return false;
}

// These sets are compared as text, so the order of the characters matters as well as the set. A
// choice of two kinds expects its merged set in byte order instead, as in
// `-0123456789:ABCDEFabcdef`.
constexpr const char* kIpBytes = "0123456789abcdefABCDEF:";
constexpr const char* kNumberBytes = "-0123456789";
} // namespace

// What every text a pattern matches holds, by how the pattern begins; each
// listed line matches and holds it, so ruling out what lacks it loses nothing.
TEST_F(LogparRun, GuardHoldsForEveryMatchedText)
{
    // `guard` is the text describe() has to give, and `matched` holds lines the expression must
    // accept and whose text must satisfy the guard.
    struct Case
    {
        const char* expression;
        std::string guard;
        std::vector<const char*> matched;
    };
    // The rows also fix which condition wins. A one-byte literal is not added to a literal start:
    // `Key <_k>=<message>` expects the start alone. Behind an address it gives way to the first
    // bytes, while the longer ` - ` replaces them. After a plain capture even one byte is kept, as
    // in `contains :`. An optional part before the literal, as in `<_a>(? <_b>)x`, leaves no
    // guard.
    const std::vector<Case> cases {
        // A literal start, and the literal after its first capture where that says more.
        {"Accepted <_user> from <source.ip>", "starts with Accepted  and contains  from ", {"Accepted bob from ::1"}},
        {"Started Session <_s> of synth1",
         "starts with Started Session  and contains  of synth1",
         {"Started Session 12 of synth1", "Started Session x-y of synth1"}},
        {"Key <_k>=<message>", "starts with Key ", {"Key a=b"}},
        {"Id <_a> <_b>", "starts with Id ", {"Id a b"}},
        {"Id <_a>(? tail) end", "starts with Id ", {"Id a end", "Id a tail end"}},
        {"plain text", "starts with plain text", {"plain text"}},
        {"\\<x <message>", "starts with <x ", {"<x y"}},
        {"<source.ip> synth1 request port <source.port>",
         "contains  synth1 request port ",
         {"10.0.0.1 synth1 request port 22", "::1 synth1 request port 8"}},
        {"<source.ip> - <message>", "contains  - ", {"fe80::1 - x", "1.2.3.4 - - -"}},
        {"<source.ip> <message>", std::string("first of ") + kIpBytes, {"fe80::1 x", "1.2.3.4 - -"}},
        {"<source.ip>", std::string("first of ") + kIpBytes, {"::ffff:1.2.3.4"}},
        {"<source.port> <message>", std::string("first of ") + kNumberBytes, {"-1 a", "22 b c"}},
        {"<_q/quoted> x", "first of \"", {R"("a \" b" x)"}},
        {"<_q/quoted/'> x", "first of '", {"'a' x"}},
        {"<_b/bool>,<message>", "first of tTfF", {"TRUE,x", "false,y"}},
        {"<_n/double>:<message>", std::string("first of ") + kNumberBytes, {"-1.5e3:x"}},
        // Both sides of a choice begin the text.
        {"<source.ip>?<source.port> x", "first of -0123456789:ABCDEFabcdef", {"::1 x", "-5 x"}},
        {"<source.ip>(? <_b>)x", std::string("first of ") + kIpBytes, {"1.2.3.4x"}},
        // Captures that may take nothing or anything leave only the literal after them.
        {"<_a> foo", "contains  foo", {"anything foo"}},
        {"<?source.port>x <message>", "contains x ", {"x y", "80x y"}},
        {"<?source.ip> port", "contains  port", {" port", "::1 port"}},
        {"<source.ip>?<~> x", "contains  x", {"::1 x", "host x"}},
        {"<_a>:<message>", "contains :", {"a:b"}},
        {"<?source.port>", "none", {"", "8"}},
        {"<_a>(? <_b>)x", "none", {"ax"}},
        {"(?opt )<message>", "none", {"opt x"}},
        {"<?message>|", "contains |", {"|", "a|"}},
        {"<message>", "none", {"x"}},
    };
    for (const auto& c : cases)
    {
        const auto guard = logpar.compile(c.expression).guard;
        EXPECT_EQ(describe(guard), c.guard) << c.expression;
        for (const auto* line : c.matched)
        {
            // Proves that the line really matches; without that, the guard check below would say
            // nothing about matched texts.
            EXPECT_EQ(run(c.expression, line).rfind("error: ", 0), std::string::npos) << c.expression << " on " << line;
            // A pattern without a guard rules nothing out, so it passes for any line.
            EXPECT_TRUE(!guard || holds(*guard, line)) << c.expression << " on " << line;
        }
    }
    EXPECT_THROW(logpar.compile("<unclosed"), std::runtime_error);
}

// The first bytes a kind is said to begin with are all it begins with: a
// byte outside them, put before a value it takes or in place of that
// value's first byte, makes the text one it refuses.
TEST_F(LogparRun, NoKindMatchesATextBeginningOutsideItsFirstBytes)
{
    const std::vector<std::pair<const char*, std::vector<const char*>>> kinds {
        {"<_v/long>", {"0", "-12", "7.5"}},
        {"<_v/unsigned_long>", {"18446744073709551615"}},
        {"<_v/double>", {"-1.5e3", "2", "0.1"}},
        {"<_v/ip>", {"10.0.0.1", "::1", "fe80::1", "FE80::a:1", "::ffff:1.2.3.4"}},
        {"<_v/quoted>", {R"("a b")", R"("")"}},
        {"<_v/quoted/'>", {"'a'"}},
        {"<_v/bool>", {"true", "FALSE", "True"}},
    };
    for (const auto& [expression, values] : kinds)
    {
        const auto guard = logpar.compile(expression).guard;
        // An assertion rather than an expectation, because the loops below read guard->text and
        // treat it as a set of bytes.
        ASSERT_TRUE(guard && guard->kind == base::TermGuard::Kind::FIRST_OF) << expression;
        const auto parser = logpar.build(expression);
        // Negated because parseInto returns the error: true here means the text was accepted. The
        // event is new for each probe.
        const auto matches = [&parser](std::string_view text)
        {
            json::Json event;
            return !hlp::parser::parseInto(parser, text, event, false);
        };
        for (const auto* value : values)
        {
            // The copy is needed for the probes: adding a char to a `const char*` would move the
            // pointer instead of joining the two.
            const std::string text(value);
            // The unchanged value has to match first, or the refusals below could come from a bad
            // sample.
            ASSERT_TRUE(matches(text)) << expression << " on " << text;
            // Counts in an int, since a char could not reach 256 to end the loop; the zero byte is
            // covered too.
            for (int byte = 0; byte < 256; ++byte)
            {
                const auto c = static_cast<char>(byte);
                if (guard->text.find(c) != std::string::npos)
                {
                    continue;
                }
                // For `true` and the byte `x` the probes are `xtrue` and `xrue`. No value in the
                // table is empty, so substr(1) is in range.
                for (const auto& probe : {c + text, c + text.substr(1)})
                {
                    EXPECT_FALSE(matches(probe)) << expression << " on byte " << byte;
                }
            }
        }
    }
}
