// Tests of the parse stage: factory checks, refusals, alternatives in order and the
// literals that let an alternative be skipped.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "guardText.hpp"
#include "run.hpp"
#include "stages.hpp"

namespace
{
using builder::builders::getParseBuilder;

class ParseStage : public ::testing::Test
{
protected:
    base::FormulaPtr build(const char* definition, bool trace = true)
    {
        auto& fixture = trace ? traced : quiet;
        return getParseBuilder(fixtureLogpar(fixture.schema), 0)(json::Json(definition), fixture.ctx);
    }

    BuildFixture traced {true, R"({"ip": "<source.ip>"})"};
    BuildFixture quiet {false, R"({"ip": "<source.ip>"})"};
};

constexpr const char* kTwoAlternatives =
    R"([{"message": "$ip <source.port>"}, {"message": "<source.ip>"}])";
} // namespace

TEST_F(ParseStage, FactoryChecks)
{
    const auto logpar = fixtureLogpar(traced.schema);
    EXPECT_THAT([&] { getParseBuilder(logpar, 2); },
                throwsMessage("[builder::opBuilderLogParser] Invalid debug level: expected 0 or 1"));
    EXPECT_THAT([&] { getParseBuilder(nullptr, 0); }, throwsMessage("[builder::opBuilderLogParser] Invalid logpar"));

    // The debug level changes nothing.
    Runner zero(R"({"message": "1.2.3.4"})");
    Runner one(R"({"message": "1.2.3.4"})");
    const auto definition = json::Json(R"([{"message": "<source.ip>"}])");
    zero(getParseBuilder(logpar, 0)(definition, traced.ctx));
    one(getParseBuilder(logpar, 1)(definition, traced.ctx));
    EXPECT_EQ(zero.str(), one.str());
    EXPECT_EQ(zero.traces, one.traces);
}

TEST_F(ParseStage, Refusals)
{
    const struct
    {
        const char* definition;
        const char* error;
    } cases[] = {
        {R"({})", "Stage 'parse' expects an array but got 'object'"},
        {R"([])", "Stage 'parse' expects a non-empty array but got an empty array"},
        {R"(["<message>"])", R"(Invalid json item type: Expected an "object" but got "string")"},
        {R"([{"a": "x", "b": "y"}])", "Invalid json item size: Expected exactly one element but got 2"},
        {R"([{"a.b": 5}])", R"(Invalid logpar expression type for field "/a/b": Expected a "string" but got "number")"},
    };
    for (const auto& c : cases)
    {
        EXPECT_THAT([&] { build(c.definition); }, throwsMessage(c.error)) << c.definition;
    }
    EXPECT_THAT([&] { build(R"([{"message": "<source.ip>"}, {"message": "<source.ip"}])"); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::StartsWith("An error occurred while parsing a log: ")));
}

TEST_F(ParseStage, AlternativesInOrderWithTraces)
{
    const auto parse = build(kTwoAlternatives);
    EXPECT_TRUE(parse->isOr());
    EXPECT_EQ(parse->getName(), "parse");
    // Definitions are replaced before the expression names its term.
    EXPECT_EQ(operandNames(parse), (std::vector<std::string> {"<source.ip> <source.port>", "<source.ip>"}));

    const std::string first = "[/message: <source.ip> <source.port>] -> ";
    const std::string second = "[/message: <source.ip>] -> ";

    Runner both(R"({"message": "10.0.0.1 80"})");
    EXPECT_TRUE(both(parse));
    EXPECT_EQ(both.event(), json::Json(R"({"message": "10.0.0.1 80", "source": {"ip": "10.0.0.1", "port": 80}})"));
    EXPECT_EQ(both.traces, (std::vector<std::string> {first + "Success"}));

    Runner fallback(R"({"message": "10.0.0.1"})");
    EXPECT_TRUE(fallback(parse));
    EXPECT_EQ(fallback.event(), json::Json(R"({"message": "10.0.0.1", "source": {"ip": "10.0.0.1"}})"));
    ASSERT_EQ(fallback.traces.size(), 2u);
    EXPECT_TRUE(fallback.traces[0].starts_with(first + "Failure: Parse operation failed: Parser "))
        << fallback.traces[0];
    EXPECT_NE(fallback.traces[0].find(" failed at: "), std::string::npos) << fallback.traces[0];
    EXPECT_EQ(fallback.traces[1], second + "Success");

    for (const char* event : {R"({})", R"({"message": 5})", R"({"message": null})", R"({"message": {}})"})
    {
        Runner missing(event);
        EXPECT_FALSE(missing(parse));
        EXPECT_EQ(missing.str(), json::Json(event).str());
        EXPECT_EQ(missing.traces.back(),
                  second + R"(Failure: Parameter "/message" reference not found or is not a string)");
    }
}

// An alternative cannot match a text without its leading literal, nor,
// when it begins with a capture, one that lacks the literal after it or
// begins with a byte the capture cannot begin with.
TEST_F(ParseStage, GuardsAlternativesByHowTheyBegin)
{
    const auto parse = build(R"([{"message": "Accepted <source.ip>"}, {"a.b": "\\<x> <source.ip>"},
        {"message": "$ip <source.port>"}, {"message": "(?x )<source.ip>"}, {"message": "$ip port <source.port>"},
        {"message": "<message>"}])");
    std::vector<std::string> guards;
    for (const auto& alternative : parse->getPtr<base::Operation>()->getOperands())
    {
        guards.push_back(guardText(alternative));
    }
    EXPECT_EQ(guards,
              (std::vector<std::string> {"starts with /message Accepted ",
                                         "starts with /a/b <x> ",
                                         "first of /message 0123456789abcdefABCDEF:",
                                         "",
                                         "contains /message  port ",
                                         ""}));
}

TEST_F(ParseStage, FailuresWriteNothing)
{
    // The port converts, then the address does not: nothing is written.
    Runner partial(R"({"message": "80 10.0.0.300"})");
    EXPECT_FALSE(partial(build(R"([{"message": "<source.port> <source.ip>"}])")));
    EXPECT_EQ(partial.str(), R"({"message":"80 10.0.0.300"})");

    // Without traces the same failure carries none.
    Runner quietRun(R"({"message": "x"})");
    EXPECT_FALSE(quietRun(build(kTwoAlternatives, false)));
    EXPECT_TRUE(quietRun.traces.empty());

    // The root is never a text.
    Runner root(R"({"message": "x"})");
    EXPECT_FALSE(root(build(R"([{".": "<message>"}])")));
    EXPECT_EQ(root.traces.back(), R"([: <message>] -> Failure: Parameter "" reference not found or is not a string)");
}

TEST_F(ParseStage, CaptureMayRewriteItsOwnSourceField)
{
    // The first capture overwrites the short source text before the second is written.
    Runner runner(R"({"n": "0012 cd"})");
    EXPECT_TRUE(runner(build(R"([{"n": "<n> <a>"}])")));
    EXPECT_EQ(runner.event(), json::Json(R"({"n": 12, "a": "cd"})"));

    Runner longer(R"({"n": "000000000000000000012 a longer text"})");
    EXPECT_TRUE(longer(build(R"([{"n": "<n> <a>"}])")));
    EXPECT_EQ(longer.event(), json::Json(R"({"n": 12, "a": "a longer text"})"));
}

// Without traces an alternative is passed over unrun when the text does not
// begin with the literal it begins with, or lacks the longest literal it holds
// outside optional parts; every outcome stays the traced run's, and a traced
// run still tells where each alternative failed.
TEST_F(ParseStage, QuietRunsPassOverAlternativesThatCannotMatch)
{
    constexpr const char* stage = R"([{"message": "<source.ip> [<source.port>]: <~>"},
        {"message": "<source.ip>(? port <source.port>) ok"}, {"message": "Accepted <source.ip>"},
        {"message": "<source.ip>: <~>"}])";
    const auto traced = build(stage);
    const auto quiet = build(stage, false);
    const struct
    {
        const char* event;
        const char* expected;
    } cases[] = {
        {R"({"message": "10.0.0.1 [80]: hi"})", R"({"ip": "10.0.0.1", "port": 80})"},
        {R"({"message": "Accepted 10.0.0.1"})", R"({"ip": "10.0.0.1"})"},
        {R"({"message": "Accepted"})", nullptr},
        {R"({"message": "Accepte"})", nullptr},
        // No "]: ": the first is passed over.
        {R"({"message": "10.0.0.1: hi"})", R"({"ip": "10.0.0.1"})"},
        // The optional part's literal is not needed; " ok" ends the text.
        {R"({"message": "10.0.0.1 ok"})", R"({"ip": "10.0.0.1"})"},
        {R"({"message": "10.0.0.1 port 22 ok"})", R"({"ip": "10.0.0.1", "port": 22})"},
        // The literal is there but the first fails all the same.
        {R"({"message": "10.0.0.1: x [1]: y"})", R"({"ip": "10.0.0.1"})"},
        {R"({"message": "10.0.0.1 [80]:"})", nullptr},
        {R"({"message": "nothing ok"})", nullptr},
        {R"({"message": 5})", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.event);
        Runner loud(c.event);
        Runner silent(c.event);
        const bool matched = loud(traced);
        EXPECT_EQ(silent(quiet), matched);
        EXPECT_EQ(silent.str(), loud.str());
        EXPECT_TRUE(silent.traces.empty());
        if (c.expected == nullptr)
        {
            EXPECT_FALSE(matched);
            EXPECT_EQ(silent.str(), json::Json(c.event).str());
            continue;
        }
        EXPECT_TRUE(matched);
        EXPECT_EQ(silent.event().getJson("/source"), json::Json(c.expected));
    }

    // Traced, the first says where it failed, as it did before the test.
    Runner noPid(R"({"message": "10.0.0.1: hi"})");
    EXPECT_TRUE(noPid(traced));
    ASSERT_EQ(noPid.traces.size(), 4u);
    EXPECT_EQ(noPid.traces[0],
              "[/message: <source.ip> [<source.port>]: <~>] -> Failure: Parse operation failed: "
              "Parser  [ failed at: : hi");
}
