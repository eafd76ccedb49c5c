// Tests of the pattern compiler with recording builders: end tokens, options and targets,
// choices, groups, refusals and deeper group limits.
#include <gtest/gtest.h>

#include <hlp/parsers/eof.hpp>
#include <logpar/grammar.hpp>
#include <logpar/logpar.hpp>

#include "fixture.hpp"

using hlp::logpar::Logpar;
using hlp::logpar::ParserType;

namespace
{
using Tokens = std::vector<std::string>;

// One builder call: "type|name|target|[end tokens]|[options]".
std::string describe(ParserType type, const hlp::Params& params)
{
    const auto list = [](const Tokens& texts)
    {
        std::string out = "[";
        for (size_t i = 0; i < texts.size(); ++i)
        {
            out += (i ? "," : "") + ("'" + texts[i] + "'");
        }
        return out + "]";
    };
    return std::string(hlp::logpar::parserTypeToStr(type)) + "|" + params.name + "|" + params.targetField + "|"
           + list(params.endTokens) + "|" + list(params.options);
}

// A compiler whose builders only record how they were called.
class LogparCompile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int value = 0; value <= 28; ++value)
        {
            const auto type = static_cast<ParserType>(value);
            if (type == ParserType::ERROR_TYPE)
            {
                continue;
            }
            logpar.registerBuilder(type,
                                   [this, type](const hlp::Params& params)
                                   {
                                       calls.push_back(describe(type, params));
                                       return hlp::parsers::getEofParser({});
                                   });
        }
    }

    std::vector<std::string> compile(std::string_view expression)
    {
        calls.clear();
        logpar.build(expression);
        return calls;
    }

    std::shared_ptr<schemf::Schema> schema = fixtureSchema();
    Logpar logpar {overrides(R"({"labels": "kv"})"), schema};
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;
} // namespace

TEST_F(LogparCompile, EndTokensOptionsAndTargets)
{
    EXPECT_EQ(compile("<source.ip>"), (Calls {"ip|<source.ip>|/source/ip|['']|[]"}));
    EXPECT_EQ(compile("<source.ip> - <message>"),
              (Calls {"ip|<source.ip>|/source/ip|[' - ']|[]",
                      "literal| - ||[]|[' - ']",
                      "text|<message>|/message|['']|[]"}));
    EXPECT_EQ(compile("<_a><_b>"), (Calls {"text|<_a>|/_a|[]|[]", "text|<_b>|/_b|['']|[]"}));
    EXPECT_EQ(compile("<~/ip>"), (Calls {"ip|<~/ip>||['']|[]"}));
    EXPECT_EQ(compile("<~>"), (Calls {"text|<~>||['']|[]"}));
    EXPECT_EQ(compile("<_t.x/long/a>"), (Calls {"long|<_t.x/long/a>|/_t/x|['']|['a']"}));
    // A schema field keeps every argument: the first one names no type.
    EXPECT_EQ(compile("<event.start/long>"), (Calls {"date|<event.start/long>|/event/start|['']|['long']"}));
    EXPECT_EQ(compile("<labels/=/ /'/\\\\>"), (Calls {"kv|<labels/=/ /'/\\>|/labels|['']|['=',' ',''','\\']"}));
    EXPECT_EQ(compile("<?message>|"), (Calls {"text|<?message>|/message|['|']|[]", "literal||||[]|['|']"}));
}

TEST_F(LogparCompile, Choices)
{
    EXPECT_EQ(compile("<source.ip>?<~>"), (Calls {"ip|<source.ip>|/source/ip|[]|[]", "text|<~>||['']|[]"}));
    EXPECT_EQ(compile("<source.ip>?<_h> x"),
              (Calls {"ip|<source.ip>|/source/ip|[]|[]", "text|<_h>|/_h|[' x']|[]", "literal| x||[]|[' x']"}));
}

TEST_F(LogparCompile, FieldBeforeGroup)
{
    // [the field to ":" and the group's content] or [the field to "]"].
    EXPECT_EQ(compile("<_a>(?:<_b>)]"),
              (Calls {"text|<_a>|/_a|[':']|[]",
                      "literal|:||[]|[':']",
                      "text|<_b>|/_b|['']|[]",
                      "text|<_a>|/_a|[']']|[]",
                      "literal|]||[]|[']']"}));
    // A group at the end may match nothing: the field may end at the end too.
    EXPECT_EQ(compile("<_a>x(?y)"), (Calls {"text|<_a>|/_a|['x']|[]", "literal|x||[]|['x']", "literal|y||[]|['y']"}));
    EXPECT_EQ(compile("<_a> (?y<_b>)"),
              (Calls {"text|<_a>|/_a|[' ']|[]", "literal| ||[]|[' ']", "literal|y||[]|['y']", "text|<_b>|/_b|['']|[]"}));
    EXPECT_EQ(compile("<_a>(?y)"),
              (Calls {"text|<_a>|/_a|['y']|[]", "literal|y||[]|['y']", "text|<_a>|/_a|['']|[]"}));
    EXPECT_EQ(compile("<_a>(?a)(?b)"),
              (Calls {"text|<_a>|/_a|['a']|[]",
                      "literal|a||[]|['a']",
                      "text|<_a>|/_a|['b','']|[]",
                      "literal|b||[]|['b']"}));
}

TEST_F(LogparCompile, Refusals)
{
    const auto refusal = [&](const char* expression) { return thrownMessage([&] { compile(expression); }); };
    EXPECT_EQ(refusal("<_a>(?<_b>)"), "Group must start with a literal or a succession of groups and a literal");
    EXPECT_EQ(refusal("x(?a)(?b)"), "Max group recursion level reached");
    EXPECT_EQ(refusal("x(?a)"), "");
    EXPECT_EQ(refusal("<nope.x>"),
              "Field 'nope.x' is not defined in KCS schema and is not a temporary field (root must start with '_')");
    EXPECT_EQ(refusal("<_a/nope>"), "Parser type 'nope' not found");
    EXPECT_EQ(refusal("<location>"), "Parser for ECS type 'geo_point' not supported, needed for field 'location'");

    const auto grammar = refusal("<a");
    EXPECT_EQ(grammar.rfind("\nMain error: ", 0), 0) << grammar;
    EXPECT_NE(grammar.find("Expected one of '>', found EOF at 2"), std::string::npos) << grammar;
    EXPECT_NE(grammar.find("\nDetailed trace:\n"), std::string::npos) << grammar;

    Logpar bare(overrides(), schema);
    EXPECT_EQ(thrownMessage([&] { bare.build("abc"); }), "Parser type 'literal' not found");
    EXPECT_EQ(thrownMessage([&] { bare.build("<~/ip>"); }), "Parser type 'ip' not found");
}

TEST_F(LogparCompile, DeeperGroupsWithAHigherLimit)
{
    Logpar deep(overrides(), schema, 2);
    deep.registerBuilder(ParserType::P_LITERAL, [](const hlp::Params&) { return hlp::parsers::getEofParser({}); });
    EXPECT_EQ(thrownMessage([&] { deep.build("x(?a(?b))"); }), "");
    EXPECT_EQ(thrownMessage([&] { deep.build("x(?a)(?b)"); }), "");
    EXPECT_EQ(thrownMessage([&] { deep.build("x(?a)(?b)(?c)"); }), "Max group recursion level reached");
}

TEST(LogparEndTokens, GroupFirstTokens)
{
    using namespace hlp::logpar::parser;
    const auto nodes = [](const char* expression)
    {
        auto result = pLogpar(8)(expression, 0);
        EXPECT_TRUE(result.success()) << expression;
        return result.popValue();
    };
    const auto group = nodes("(?(?a)(?(?b)c)d)");
    EXPECT_EQ(hlp::logpar::getGroupFirstTokens(std::get<Group>(group.front()).children), (Tokens {"a", "b", "c", "d"}));
    const auto open = nodes("(?(?a))");
    EXPECT_EQ(thrownMessage([&] { hlp::logpar::getGroupFirstTokens(std::get<Group>(open.front()).children); }),
              "Group must be followed by a literal");
    const auto fieldAfter = nodes("(?(?a)<b>)");
    EXPECT_EQ(thrownMessage([&] { hlp::logpar::getGroupFirstTokens(std::get<Group>(fieldAfter.front()).children); }),
              "Group must be followed by a literal");

    const auto list = nodes("<a>(?x)<b>");
    EXPECT_EQ(hlp::logpar::getEndTokens(list, list.begin()), Tokens {});
    EXPECT_EQ(hlp::logpar::getEndTokens(list, std::next(list.begin(), 2)), Tokens {""});
}
