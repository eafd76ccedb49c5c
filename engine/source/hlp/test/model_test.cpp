// Tests of the parsing model: sequences write every field only once all matched, failed
// conversions and refused writes change nothing, choice, optional and result lifetimes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <hlp/apply.hpp>
#include <hlp/combinator.hpp>
#include <hlp/parsers/date.hpp>
#include <hlp/parsers/eof.hpp>
#include <hlp/parsers/ip.hpp>
#include <hlp/parsers/literal.hpp>
#include <hlp/parsers/numeric.hpp>
#include <hlp/parsers/quoted.hpp>
#include <hlp/parsers/text.hpp>

#include "runParser.hpp"

using namespace hlp;
using hlptest::failed;
using hlptest::matched;
using hlptest::run;

namespace
{
Params field(std::string name, std::string target, std::vector<std::string> endTokens = {},
             std::vector<std::string> options = {})
{
    return {std::move(name), std::move(target), std::move(endTokens), std::move(options)};
}

// A pattern's run on an input and what it must give.
struct PatternCase
{
    const parser::Parser* pattern;
    const char* input;
    hlptest::Run expected;
};

void expectRuns(const std::vector<PatternCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(run(*c.pattern, c.input), c.expected);
    }
}

// "<host> <port> <addr>" and the end of input, as the compiler chains them.
class SequenceTest : public ::testing::Test
{
protected:
    parser::Parser pattern = parser::combinator::all({
        parsers::getTextParser(field("<host>", "/host", {" "})),
        parsers::getLiteralParser(field(" ", "", {}, {" "})),
        parsers::getNumericParser<std::int64_t>(field("<port/long>", "/port")),
        parsers::getLiteralParser(field(" ", "", {}, {" "})),
        parsers::getIPParser(field("<addr/ip>", "/addr")),
        parsers::getEofParser(field("EOF", "")),
    });
};
} // namespace

TEST_F(SequenceTest, WritesEveryFieldOnceAllMatched)
{
    EXPECT_EQ(run(pattern, "web1 8080 10.0.0.1"),
              matched("", R"({"host":"web1","port":8080,"addr":"10.0.0.1"})"));
}

TEST_F(SequenceTest, AFailedConversionWritesNothing)
{
    // Every field matched; the last one does not convert.
    EXPECT_EQ(run(pattern, "web1 8080 256.0.0.1"), matched("", "error: Invalid IPv4 or IPv6 address"));
    EXPECT_EQ(run(pattern, "web1 8080 256.0.0.1", false), matched("", "error: "));
    EXPECT_EQ(run(pattern, "web1 99999999999999999999 10.0.0.1"), matched("", "error: Number is out of range"));

    json::Json event {R"({"host":"before"})"};
    auto result = pattern("web1 8080 256.0.0.1");
    ASSERT_TRUE(result.success);
    ASSERT_TRUE(parser::applyResult(result, event, true).has_value());
    EXPECT_EQ(event.str(), R"({"host":"before"})");
}

// A write the event refuses takes back the fields written before it, also
// members added on the way to it: the event is as it came, member order and
// number types included, and the refusal passes on.
TEST(ModelTest, ARefusedWriteLeavesTheEventAsItCame)
{
    const std::string deep = [] {
        std::string path;
        for (int level = 0; level < 300; ++level)
        {
            path += "/d";
        }
        return path;
    }();
    const struct
    {
        const char* label;
        std::string refused;
        const char* event;
        // Fields of plain names before the others, more than a run keeps in place.
        int leading = 0;
        const char* third = "/list/-";
    } cases[] {
        {"an index past the end of a new array", "/_t/5", R"({"message":"W alpha q","n":5.0})"},
        {"an index past the end of an existing array", "/list/3", R"({"list":[1],"host":{"name":"h","id":2}})"},
        {"a path deeper than the limit", deep, R"({"host":"kept","z":[]})"},
        {"below a value that is not a container", "/host/name/7", R"({"host":{"name":"h"}})"},
        {"the only refusable one, after plain names past those kept in place", "/_t/5",
         R"({"host":{"name":"h"},"lead":{"f1":0}})", 20, "/lead/f3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::vector<parser::Parser> parts;
        std::string input;
        for (int i = 0; i < c.leading; ++i)
        {
            parts.push_back(parsers::getTextParser(field("<l>", "/lead/f" + std::to_string(i), {" "})));
            parts.push_back(parsers::getLiteralParser(field(" ", "", {}, {" "})));
            input += "l" + std::to_string(i) + " ";
        }
        for (auto& part : std::vector<parser::Parser> {
                 parsers::getTextParser(field("<a>", "/host/name", {" "})),
                 parsers::getLiteralParser(field(" ", "", {}, {" "})),
                 parsers::getTextParser(field("<b>", "/process/name", {" "})),
                 parsers::getLiteralParser(field(" ", "", {}, {" "})),
                 parsers::getTextParser(field("<c>", c.third, {" "})),
                 parsers::getLiteralParser(field(" ", "", {}, {" "})),
                 parsers::getTextParser(field("<d>", c.refused, {""})),
                 parsers::getEofParser(field("EOF", "")),
             })
        {
            parts.push_back(std::move(part));
        }
        const auto pattern = parser::combinator::all(std::move(parts));
        json::Json event {c.event};
        // The result refers to the text: it lives as long.
        input += "alpha beta gamma q";
        const auto result = pattern(input);
        ASSERT_TRUE(result.success);
        EXPECT_THROW(parser::applyResult(result, event, true), std::runtime_error);
        EXPECT_EQ(event.str(), json::Json(c.event).str());

        // The same writes, all accepted, once the refused one is left out.
        const auto accepted = parser::combinator::all({
            parsers::getTextParser(field("<a>", "/host/name", {" "})),
            parsers::getLiteralParser(field(" ", "", {}, {" "})),
            parsers::getTextParser(field("<b>", "/process/name", {""})),
            parsers::getEofParser(field("EOF", "")),
        });
        EXPECT_FALSE(parser::applyResult(accepted("alpha beta"), event, true).has_value());
        EXPECT_EQ(event.getString("/process/name"), "beta");
    }
}

// More fields than a run keeps in place, texts, numbers and unescaped texts
// (written by a callable, between the others): every one is written, in
// pattern order, at the first of repeated names.
TEST(ModelTest, WritesEveryFieldOfALongPatternInOrder)
{
    constexpr int FIELDS = 40;
    std::vector<parser::Parser> parts;
    std::string line;
    std::string expected = "{";
    for (int i = 0; i < FIELDS; ++i)
    {
        const auto name = "f" + std::to_string(i);
        const bool last = i + 1 == FIELDS;
        const std::vector<std::string> end {last ? "" : " "};
        std::string value = "\"v" + std::to_string(i) + "\"";
        if (i % 5 == 3)
        {
            parts.push_back(parsers::getQuotedParser(field("<" + name + "/quoted>", "/" + name, end)));
            line += "\"v\\\"" + std::to_string(i) + "\"";
            value = "\"v\\\"" + std::to_string(i) + "\"";
        }
        else if (i % 5 == 4)
        {
            value = std::to_string(i);
            parts.push_back(parsers::getNumericParser<std::int64_t>(field("<" + name + "/long>", "/" + name, end)));
            line += value;
        }
        else
        {
            parts.push_back(parsers::getTextParser(field("<" + name + ">", "/" + name, end)));
            line += "v" + std::to_string(i);
        }
        if (!last)
        {
            parts.push_back(parsers::getLiteralParser(field(" ", "", {}, {" "})));
        }
        line += last ? "" : " ";
        expected += "\"" + name + "\":" + value + (last ? "}" : ",");
    }
    parts.push_back(parsers::getEofParser(field("EOF", "")));
    const auto pattern = parser::combinator::all(std::move(parts));

    json::Json event;
    const auto error = parser::parseInto(pattern, line, event, true);
    EXPECT_FALSE(error.has_value()) << error->message << " in " << line;
    EXPECT_EQ(event.str(), expected);

    json::Json repeated {R"({"f1":"old","f0":{},"f1":"second"})"};
    EXPECT_FALSE(parser::parseInto(pattern, line, repeated, true).has_value());
    EXPECT_EQ(repeated.getString("/f1"), "v1");
    EXPECT_EQ(repeated.getString("/f3"), "v\"3");
    EXPECT_TRUE(repeated.str().find(R"("f1":"second")") != std::string::npos) << repeated.str();
}

// Dates write a text of their own: in place and past the captures a run
// keeps in place, with a year and without, each keeps its own.
TEST(ModelTest, EveryDateOfALongPatternKeepsItsText)
{
    constexpr int FIELDS = 20;
    const auto clock = [] { return std::chrono::system_clock::time_point {std::chrono::hours {24 * 18793}}; };
    std::vector<parser::Parser> parts;
    std::string line;
    std::string expected = "{";
    for (int i = 0; i < FIELDS; ++i)
    {
        const auto name = "d" + std::to_string(i);
        const auto day = std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        const bool yearless = i % 2 == 1;
        const auto layout = yearless ? "SYSLOG" : "ISO8601Z";
        parts.push_back(
            parsers::getDateParserWithClock(field("<" + name + "/" + layout + ">", "/" + name, {}, {layout}), clock));
        parts.push_back(parsers::getLiteralParser(field("|", "", {}, {"|"})));
        line += (yearless ? "Mar " + day + " 10:00:0" + std::to_string(i % 10) : "2019-03-" + day + "T10:00:00Z") + "|";
        expected += "\"" + name + "\":\"" + (yearless ? "2021" : "2019") + "-03-" + day + "T10:00:0"
                    + (yearless ? std::to_string(i % 10) : "0") + ".000Z\"" + (i + 1 == FIELDS ? "}" : ",");
    }
    parts.push_back(parsers::getEofParser(field("EOF", "")));
    const auto pattern = parser::combinator::all(std::move(parts));
    expectRuns({{&pattern, line.c_str(), matched("", expected)}});
}

// The text fields of one pattern written into an event that has members
// already: each lands where the document's own setter puts it, the first of
// repeated names, over a member of another type; the same fields followed by
// one the event refuses leave the event as it came, however many changes
// came before; a later parse reads what an earlier one rewrote.
TEST(ModelTest, FieldsLandWhereTheDocumentsSettersPutThemOrNowhere)
{
    const struct
    {
        const char* label;
        const char* event;
        std::vector<std::string> targets;
    } cases[] {
        {"repeated names, at the root and below",
         R"({"host":{"name":"first"},"host":"second","a":{"x":1,"x":2},"a":{}})",
         {"/host/name", "/a/x", "/a/y", "/host/id", "/b"}},
        {"members of another type on the way and at the target",
         R"({"host":"text","process":[1,2],"event":{"start":5,"original":{"k":[]}},"n":null})",
         {"/host/name", "/process/name", "/process/pid", "/event/start", "/event/original", "/n/m/o"}},
        {"a field over the object an earlier one wrote into, and below it again",
         R"({"event":{"original":"x"}})",
         {"/p/q/r", "/p/q", "/p/q/s", "/event", "/event/start"}},
        {"more members added than the writer keeps in place",
         R"({"event":{"original":"x"},"kelto":{}})",
         {"/f0", "/f1", "/f2", "/f3", "/f4", "/f5", "/f6", "/f7", "/f8", "/f9", "/g0/a", "/g1/a", "/g2/a", "/g3/a",
          "/g4/a", "/g5/a", "/g6/a", "/g7/a", "/g8/a", "/g9/a", "/event/f", "/kelto/f"}},
        {"a root that is no object", "[1]", {"/a/b", "/a/c", "/d"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        for (const bool refused : {false, true})
        {
            std::vector<parser::Parser> parts;
            std::string line;
            json::Json expected {c.event};
            for (size_t i = 0; i < c.targets.size(); ++i)
            {
                const auto value = "v" + std::to_string(i);
                parts.push_back(parsers::getTextParser(field("<f" + std::to_string(i) + ">", c.targets[i], {" "})));
                parts.push_back(parsers::getLiteralParser(field(" ", "", {}, {" "})));
                line += value + " ";
                expected.setString(value, c.targets[i]);
            }
            // An index past the end of the array it makes: refused.
            parts.push_back(parsers::getTextParser(field("<last>", refused ? "/_t/5" : "/last", {""})));
            line += "end";
            expected.setString("end", "/last");
            parts.push_back(parsers::getEofParser(field("EOF", "")));
            const auto pattern = parser::combinator::all(std::move(parts));

            json::Json event {c.event};
            if (refused)
            {
                EXPECT_THROW(parser::parseInto(pattern, line, event, true), std::runtime_error);
                EXPECT_EQ(event.str(), json::Json(c.event).str());
                continue;
            }
            EXPECT_FALSE(parser::parseInto(pattern, line, event, true).has_value());
            EXPECT_EQ(event.str(), expected.str());
        }
    }

    // The second parse reads the message the first rewrote, and writes beside it.
    const auto header = parser::combinator::all({
        parsers::getTextParser(field("<host>", "/host/name", {" "})),
        parsers::getLiteralParser(field(" ", "", {}, {" "})),
        parsers::getTextParser(field("<message>", "/message", {""})),
        parsers::getEofParser(field("EOF", "")),
    });
    const auto body = parser::combinator::all({
        parsers::getTextParser(field("<user>", "/user/name", {" "})),
        parsers::getLiteralParser(field(" ", "", {}, {" "})),
        parsers::getTextParser(field("<message>", "/message", {""})),
        parsers::getEofParser(field("EOF", "")),
    });
    json::Json event {R"({"message":"web1 root logged in","host":{"name":"old"}})"};
    ASSERT_FALSE(parser::parseInto(header, event.getString("/message").value(), event, true).has_value());
    ASSERT_FALSE(parser::parseInto(body, event.getString("/message").value(), event, true).has_value());
    EXPECT_EQ(event.str(), R"({"message":"logged in","host":{"name":"web1"},"user":{"name":"root"}})");
}

TEST_F(SequenceTest, AMismatchReportsTheFailingField)
{
    EXPECT_EQ(run(pattern, "web1 http 10.0.0.1"), failed("http 10.0.0.1", "<port/long>"));
    EXPECT_EQ(run(pattern, "web1 8080 10.0.0.1 x"), failed(" x", "EOF"));
    // A literal between fields fails where it was expected, under its own name, also at the end of the input.
    EXPECT_EQ(run(pattern, "web1 8080,10.0.0.1"), failed(",10.0.0.1", " "));
    EXPECT_EQ(run(pattern, "web1 8080"), failed("", " "));

    json::Json event;
    auto error = parser::parseInto(pattern, "web1 http 10.0.0.1", event, true);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "Parser <port/long> failed at: http 10.0.0.1");
    error = parser::parseInto(pattern, "web1 http 10.0.0.1", event, false);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "");
    EXPECT_EQ(event.str(), "null");
}

// Literals that begin a pattern, as most alternatives of a parse stage begin:
// the first one that fails is the trace, where it was expected; the fields
// after them are kept as after any other part.
TEST(ModelTest, LeadingLiteralsFailWhereTheyWereExpected)
{
    const auto literal = [](std::string text) { return parsers::getLiteralParser(field(text, "", {}, {text})); };
    const auto login = parser::combinator::all({
        literal("Failed "),
        literal("for "),
        parsers::getTextParser(field("<user>", "/user", {" "})),
        literal(" "),
        parsers::getTextParser(field("<rest>", "/rest", {""})),
        parsers::getEofParser(field("EOF", "")),
    });
    const auto onlyLiterals = parser::combinator::all({literal("ab"), literal("c"), parsers::getEofParser(field("EOF", ""))});
    expectRuns({
        {&login, "Failed for root now", matched("", R"({"user":"root","rest":"now"})")},
        {&login, "Accepted for root now", failed("Accepted for root now", "Failed ")},
        {&login, "", failed("", "Failed ")},
        {&login, "Failed by root now", failed("by root now", "for ")},
        {&login, "Failed for ", failed("", "<user>")},
        {&login, "Failed for root", failed("root", "<user>")},
        {&onlyLiterals, "abc", matched("", "null")},
        {&onlyLiterals, "abx", failed("x", "c")},
        {&onlyLiterals, "abcd", failed("d", "EOF")},
    });
}

TEST(ModelTest, SequenceKeepsEveryPartInOrder)
{
    // Kept alive while its result is applied: tokens refer to its state.
    const auto sequence = parser::combinator::all(
        {parsers::getLiteralParser(field("a", "/x", {}, {"a"})), parsers::getLiteralParser(field("b", "/x", {}, {"b"}))});
    auto result = sequence("abc");
    ASSERT_TRUE(result.success);
    EXPECT_FALSE(result.hasValue);
    EXPECT_EQ(result.remaining, "c");
    ASSERT_EQ(result.nested.size(), 2U);
    EXPECT_EQ(result.nested[0].value.text, "a");
    EXPECT_EQ(result.nested[1].value.text, "b");
    EXPECT_EQ(result.nested[1].group, nullptr);

    // Both set /x: the later field's value remains.
    json::Json event;
    EXPECT_FALSE(parser::applyResult(result, event, true).has_value());
    EXPECT_EQ(event.str(), R"({"x":"b"})");
}

// Only the parts that convert keep a result; one that converts nothing (a
// literal, a field without a target, by a plain syntax or through its call,
// the end of input) is only matched, and fails as its parser would.
TEST(ModelTest, SequenceKeepsOnlyWhatConverts)
{
    const auto ignored = [](std::vector<std::string> stops)
    { return parsers::getTextParser(field("<~>", "", std::move(stops))); };
    const auto pattern = parser::combinator::all({
        parsers::getLiteralParser(field("[", "", {}, {"["})),
        ignored({"]"}),
        parsers::getLiteralParser(field("] ", "", {}, {"] "})),
        parsers::getNumericParser<std::int64_t>(field("<n>", "/n")),
        ignored({";", ","}),
        parsers::getLiteralParser(field(",", "", {}, {","})),
        parsers::getTextParser(field("<w>", "/w", {""})),
        parsers::getEofParser(field("EOF", "")),
    });
    auto result = pattern("[x] 12 a,b");
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.remaining, "");
    ASSERT_EQ(result.nested.size(), 2U);
    EXPECT_EQ(result.nested[0].value.text, "12");
    EXPECT_EQ(result.nested[1].value.text, "b");

    // Stops of a text, and the rest of the input, matched only and kept.
    const auto texts = parser::combinator::all({
        ignored({"--"}),
        parsers::getLiteralParser(field("--", "", {}, {"--"})),
        parsers::getTextParser(field("<t>", "/t", {"=>"})),
        parsers::getLiteralParser(field("=>", "", {}, {"=>"})),
        ignored({""}),
        parsers::getEofParser(field("EOF", "")),
    });
    expectRuns({
        {&texts, "a--b=>c", matched("", R"({"t":"b"})")},
        {&texts, "a-b=>c", failed("a-b=>c", "<~>")},
        {&texts, "a--b=c", failed("b=c", "<t>")},
        {&texts, "a--b=>", failed("", "<~>")},
        {&pattern, "[x] 12 a,b", matched("", R"({"n":12,"w":"b"})")},
        {&pattern, "[x 12 a,b", failed("x 12 a,b", "<~>")},
        {&pattern, "[x]12 a,b", failed("]12 a,b", "] ")},
        {&pattern, "[x] 12 a", failed(" a", "<~>")},
        {&pattern, "[x] 12 a;b", failed(";b", ",")},
        {&pattern, "[x] x", failed("x", "<n>")},
    });
}

TEST(ModelTest, ChoiceAndOptional)
{
    auto number = parsers::getNumericParser<std::int32_t>(field("<n>", "/n"));
    auto word = parsers::getTextParser(field("<w>", "/w", {""}));
    auto either = parser::combinator::choice(number, word);

    EXPECT_EQ(run(either, "12"), matched("", R"({"n":12})"));
    EXPECT_EQ(run(either, "ab"), matched("", R"({"w":"ab"})"));
    EXPECT_EQ(run(either, ""), failed("", "choice: both failed"));

    auto maybe = parser::combinator::all({parser::combinator::opt(number), word});
    EXPECT_EQ(run(maybe, "7x"), matched("", R"({"n":7,"w":"x"})"));
    EXPECT_EQ(run(maybe, "x"), matched("", R"({"w":"x"})"));

    auto optional = parser::combinator::opt(number)("x");
    EXPECT_TRUE(optional.success);
    EXPECT_FALSE(optional.hasValue);
    EXPECT_EQ(optional.remaining, "x");
}

// The literal every match of a sequence holds: the one it begins with, at the
// start of the text; else the longest of its own literals, none from an
// optional or alternative part; and the scan for it, wherever the text holds it.
TEST(ModelTest, HeldLiteralOfASequence)
{
    const auto literal = [](const char* text) { return parsers::getLiteralParser(field(text, "", {}, {text})); };
    auto word = parsers::getTextParser(field("<w>", "/w", {" "}));
    auto rest = parsers::getTextParser(field("<r>", "/r", {""}));

    const auto held = [](const parser::Parser& pattern, const char* text)
    {
        const auto literal = parser::combinator::heldLiteral(pattern);
        return literal.empty() ? std::string("none") : literal.foundIn(text) ? "found" : "missing";
    };
    const auto pid = parser::combinator::all({word, literal(" ["), word, literal("]: "), rest});
    const auto leading = parser::combinator::all({literal("Accepted "), word, literal(" from long ")});
    const auto optional =
        parser::combinator::all({word, parser::combinator::opt(literal(" a long literal")), literal(":")});
    const auto either = parser::combinator::all({word, parser::combinator::choice(literal("[[[["), literal("(((("))});
    const struct
    {
        const parser::Parser* pattern;
        const char* text;
        const char* expected;
    } cases[] = {
        {&pid, "cron[12]: x", "found"},
        {&pid, "cron: x", "missing"},
        // The literal's first byte alone, then the whole of it further on.
        {&pid, "a]b]:]: ", "found"},
        {&pid, "a]:", "missing"},
        {&pid, "]: at the start", "found"},
        {&pid, "at the end]: ", "found"},
        {&pid, "]:", "missing"},
        {&pid, "", "missing"},
        {&leading, "Accepted x", "found"},
        {&leading, "Accepted", "missing"},
        // A word's worth the same, then a byte past it not.
        {&leading, "Accepted_x", "missing"},
        {&leading, "Acceptex x", "missing"},
        {&leading, "x Accepted from long ", "missing"},
        {&optional, "x:", "found"},
        {&optional, "x", "missing"},
        {&either, "x[[[[", "none"},
        {&word, "x", "none"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(held(*c.pattern, c.text), c.expected) << c.text;
    }

    // Sought by a byte words seldom hold, at any place in the literal.
    const parser::combinator::HeldLiteral inside("ab:cd", false);
    for (const char* text : {"ab:cd", "xab:cd", "ab:cdx", "a:ab:cd", "ab:c ab:cd"})
    {
        EXPECT_TRUE(inside.foundIn(text)) << text;
    }
    for (const char* text : {"b:cd", "ab:c", "ab;cd", ":::::", "ab:c ab:c"})
    {
        EXPECT_FALSE(inside.foundIn(text)) << text;
    }
    const parser::combinator::HeldLiteral words(" from ", false);
    EXPECT_TRUE(words.foundIn("user from 10.0.0.1"));
    EXPECT_FALSE(words.foundIn("user fro m from"));
    const parser::combinator::HeldLiteral longer("]: session", false);
    EXPECT_TRUE(longer.foundIn("x]: sessio]: session"));
    EXPECT_TRUE(longer.foundIn("]: session opened"));
    EXPECT_FALSE(longer.foundIn("x]: sessioN]: sessio"));
}

// Parts that a sequence, a choice or an optional run in place of their
// Parser: each answers as the Parser would, and an alternative or an optional
// part that fails half way leaves none of its captures behind.
TEST(ModelTest, PartsRunInPlaceAnswerAsTheirParsers)
{
    using parser::combinator::all;
    using parser::combinator::choice;
    using parser::combinator::opt;
    const auto literal = [](std::string text, std::string target = "")
    { return parsers::getLiteralParser(field(text, std::move(target), {}, {text})); };
    const auto eof = parsers::getEofParser(field("EOF", ""));
    const auto clock = [] { return std::chrono::system_clock::time_point {std::chrono::hours {24 * 18793}}; };
    const auto date = parsers::getDateParserWithClock(field("<ts/SYSLOG>", "/ts", {}, {"SYSLOG"}), clock);
    const auto text = [](std::string name, std::string target, std::string stop)
    { return parsers::getTextParser(field(std::move(name), std::move(target), {std::move(stop)})); };
    const auto number = parsers::getNumericParser<std::int64_t>(field("<n>", "/n"));

    const auto halfThenWhole = all({choice(all({text("<a>", "/a", " "), literal(" "), number}), text("<w>", "/w", "")), eof});
    const auto maybeDated = all({opt(date), literal("|"), text("<m>", "/m", ""), eof});
    const auto datedOrNot = all({choice(date, literal("-")), literal(" "), text("<m>", "/m", ""), eof});
    const auto greeting = all({literal("Accepted "), literal("ok", "/state"), text("<r>", "/r", "--"), literal("--"), eof});
    const auto maybeEnd = all({text("<x>", "/x", " "), opt(all({literal(" "), text("<y>", "/y", "")})), eof});
    // A group's captures come between those of the parts around it.
    const auto grouped = all({text("<x>", "/x", " "), all({literal(" "), text("<y>", "/y", " "), literal(" "), number}),
                              literal(" "), text("<z>", "/z", ""), eof});
    expectRuns({
        {&halfThenWhole, "x 7", matched("", R"({"a":"x","n":7})")},
        {&halfThenWhole, "x y", matched("", R"({"w":"x y"})")},
        {&halfThenWhole, "", failed("", "choice: both failed")},
        {&maybeDated, "Dec 19 10:00:02|hi", matched("", R"({"ts":"2020-12-19T10:00:02.000Z","m":"hi"})")},
        {&maybeDated, "|hi", matched("", R"({"m":"hi"})")},
        {&maybeDated, "Dec 19 10:00|hi", failed("Dec 19 10:00|hi", "|")},
        {&datedOrNot, "Jan  2 03:04:05 up", matched("", R"({"ts":"2021-01-02T03:04:05.000Z","m":"up"})")},
        {&datedOrNot, "- up", matched("", R"({"m":"up"})")},
        {&datedOrNot, "Foo 2 03:04:05 up", failed("Foo 2 03:04:05 up", "choice: both failed")},
        {&greeting, "Accepted okfine--", matched("", R"({"state":"ok","r":"fine"})")},
        {&greeting, "Accept", failed("Accept", "Accepted ")},
        {&greeting, "Accepted! okfine--", failed("Accepted! okfine--", "Accepted ")},
        {&greeting, "Accepted on", failed("on", "ok")},
        {&greeting, "Accepted okfine-", failed("fine-", "<r>")},
        {&greeting, "Accepted ok--", failed("--", "<r>")},
        {&maybeEnd, "a b", matched("", R"({"x":"a","y":"b"})")},
        {&maybeEnd, "a ", failed(" ", "EOF")},
        {&grouped, "a b 1 c", matched("", R"({"x":"a","y":"b","n":1,"z":"c"})")},
        {&grouped, "a b x c", failed("x c", "<n>")},
        {&grouped, "a b 99999999999999999999 c", matched("", "error: Number is out of range")},
    });
}

TEST(ModelTest, EmptyTargetMatchesAndWritesNothing)
{
    auto text = parsers::getTextParser(field("<~>", "", {" "}));
    EXPECT_EQ(run(text, "abc def"), matched(" def", "null"));
}

// The target a copy's captures refer to lives on with the copy, for each
// kind converted in line; so does what tells a refused text.
TEST(ModelTest, ParserCopiesOutliveTheOriginal)
{
    const struct
    {
        parser::Parser (*make)(const Params&);
        const char* input;
        hlptest::Run written;
        const char* refused;
        hlptest::Run refusal;
    } cases[] {
        {parsers::getTextParser, "abc def", matched(" def", R"({"t":{"u":"abc"}})"), " def", failed(" def", "<t>")},
        {parsers::getNumericParser<std::int64_t>, "-42 x", matched(" x", R"({"t":{"u":-42}})"),
         "99999999999999999999", matched("", "error: Number is out of range")},
        {parsers::getNumericParser<double>, "2.5", matched("", R"({"t":{"u":2.5}})"), "1e999",
         matched("", "error: Number is out of range")},
        {parsers::getIPParser, "10.0.0.1", matched("", R"({"t":{"u":"10.0.0.1"}})"), "10.0.0.256",
         matched("", "error: Invalid IPv4 or IPv6 address")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        parser::Parser copy;
        {
            auto original = c.make(field("<t>", "/t/u", {" "}));
            copy = original;
        }
        EXPECT_EQ(run(copy, c.input), c.written);
        EXPECT_EQ(run(copy, c.refused), c.refusal);
    }
}

// Results drop what their tokens own, at any depth, also when the list
// around them holds nothing else to free.
TEST(ModelTest, DroppedResultsFreeWhatTheirTokensOwn)
{
    auto held = std::make_shared<int>(0);
    const auto owning = [&held](std::string_view text)
    {
        parser::SemToken token {text};
        token.owned = std::make_unique<const parser::SemParser>(
            [held](std::string_view, std::uint64_t, bool) -> std::variant<parser::Mapper, base::Error>
            { return parser::Mapper(); });
        return abs::makeSuccess(std::move(token), "", true);
    };
    const auto plain = [](std::string_view text) { return abs::makeSuccess(parser::SemToken {text}, "", false); };
    {
        auto outer = plain("outer");
        // Room taken at the first placement; later calls keep it.
        const auto append = [](auto& nested, auto&& part)
        {
            nested.reserveOnce(11);
            nested.emplaceReserved(std::forward<decltype(part)>(part));
        };
        append(outer.nested, plain("a").value);
        for (int i = 0; i < 9; ++i)
        {
            auto inner = plain("inner");
            append(inner.nested, plain("b").value);
            append(inner.nested, std::move(owning("c").value));
            append(outer.nested, std::move(inner));
        }
        append(outer.nested, std::move(owning("d").value));
        EXPECT_EQ(held.use_count(), 11);
    }
    EXPECT_EQ(held.use_count(), 1);
    {
        // Parts held in place move with their result; a result moved over drops what it held.
        const auto inPlace = [&](std::string_view text)
        {
            auto result = plain(text);
            result.nested.reserveOnce(2);
            result.nested.emplaceReserved(std::move(owning("h").value));
            result.nested.emplaceReserved(plain(text).value);
            return result;
        };
        auto moved = inPlace("j");
        auto again = std::move(moved);
        EXPECT_TRUE(moved.nested.empty());
        ASSERT_EQ(again.nested.size(), 2U);
        EXPECT_EQ(again.nested[1].value.text, "j");
        EXPECT_EQ(held.use_count(), 2);
        again = inPlace("k");
        ASSERT_EQ(again.nested.size(), 2U);
        EXPECT_EQ(again.nested[1].value.text, "k");
        EXPECT_EQ(held.use_count(), 2);
    }
    EXPECT_EQ(held.use_count(), 1);
    // A value with nothing to free says so, a token by what it refers to; a
    // group always holds its own block.
    using Kept = abs::Kept<parser::SemToken>;
    EXPECT_TRUE(abs::ownsNothing(7));
    EXPECT_TRUE(Kept(plain("e").value).holdsNothing());
    EXPECT_FALSE(Kept(std::move(owning("f").value)).holdsNothing());
    EXPECT_FALSE(Kept(plain("g")).holdsNothing());
}
