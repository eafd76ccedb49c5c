// Tests of the pattern grammar: tree shapes, field members, copies, refusal messages,
// the group depth limit and character rules.
#include <gtest/gtest.h>

#include <logpar/grammar.hpp>

using namespace hlp::logpar::parser;

namespace
{
struct Parsed
{
    bool ok;
    Nodes nodes;
    // Failed leaves as "message at index", then the main error.
    std::vector<std::string> leaves;
    std::string main;
};

std::string at(const parsec::Trace& trace)
{
    return trace.message.text() + " at " + std::to_string(trace.index);
}

Parsed parse(std::string_view expression, uint64_t maxGroupRecursion = 1)
{
    auto result = pLogpar(maxGroupRecursion)(expression, 0);
    if (result.success())
    {
        EXPECT_EQ(result.index(), expression.size());
        return {true, result.popValue(), {}, {}};
    }
    Parsed parsed {false, {}, {}, at(parsec::findDeepestFailure(result.trace()))};
    for (const auto& leaf : parsec::collectLeafFailures(result.trace()))
    {
        parsed.leaves.push_back(at(leaf.get()));
    }
    return parsed;
}

bool hasLeaf(const Parsed& parsed, const std::string& text)
{
    return std::find(parsed.leaves.begin(), parsed.leaves.end(), text) != parsed.leaves.end();
}

// A compact drawing of nodes: L(text) F(text form) C(left|right) G[...].
std::string draw(const Nodes& nodes)
{
    std::string out;
    for (const auto& node : nodes)
    {
        std::visit(
            [&](const auto& value)
            {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, Literal>)
                {
                    out += "L(" + value.value + ")";
                }
                else if constexpr (std::is_same_v<T, Field>)
                {
                    out += "F" + fieldText(value);
                }
                else if constexpr (std::is_same_v<T, Choice>)
                {
                    out += "C(" + fieldText(value.left) + "|" + fieldText(value.right) + ")";
                }
                else
                {
                    out += "G[" + draw(value.children) + "]";
                }
            },
            node);
    }
    return out;
}

struct TreeCase
{
    const char* expression;
    const char* tree;
};

class LogparTree : public ::testing::TestWithParam<TreeCase>
{
};
} // namespace

TEST_P(LogparTree, Shape)
{
    const auto parsed = parse(GetParam().expression, 2);
    ASSERT_TRUE(parsed.ok) << GetParam().expression << ": " << parsed.main;
    EXPECT_EQ(draw(parsed.nodes), GetParam().tree) << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    LogparTree,
    ::testing::Values(TreeCase {"plain text", "L(plain text)"},
                      TreeCase {"a>b/c", "L(a>b/c)"},
                      TreeCase {R"(\(\)\?\<\\x)", R"(L(()?<\x))"},
                      TreeCase {"<a><b>", "F<a>F<b>"},
                      TreeCase {"x <source.ip> y", "L(x )F<source.ip>L( y)"},
                      TreeCase {"<?a/x/y>", "F<?a/x/y>"},
                      TreeCase {"<a/>", "F<a/>"},
                      TreeCase {"<a//b>", "F<a//b>"},
                      TreeCase {R"(<a/p\/q\>r\\s>)", R"(F<a/p/q>r\s>)"},
                      TreeCase {"<a/<?()x y>", "F<a/<?()x y>"},
                      TreeCase {"<~>", "F<~>"},
                      TreeCase {"<@ts><#n><_x.y@#>", "F<@ts>F<#n>F<_x.y@#>"},
                      TreeCase {"<a>?<b>", "C(<a>|<b>)"},
                      TreeCase {"<a>?<b> <c>", "C(<a>|<b>)L( )F<c>"},
                      TreeCase {"a(?b<c>)d", "L(a)G[L(b)F<c>]L(d)"},
                      TreeCase {"(?b)", "G[L(b)]"},
                      TreeCase {"(?a(?b))", "G[L(a)G[L(b)]]"},
                      TreeCase {"x(?a)(?b)", "L(x)G[L(a)]G[L(b)]"},
                      TreeCase {"caf\xc3\xa9 <a/\xc3\xa9>", "L(caf\xc3\xa9 )F<a/\xc3\xa9>"}));

TEST(LogparTree, FieldMembers)
{
    auto parsed = parse(R"(<?a.b/x\/y/>)");
    ASSERT_TRUE(parsed.ok);
    const auto& field = std::get<Field>(parsed.nodes.front());
    EXPECT_TRUE(field.optional);
    EXPECT_EQ(field.name.value, "a.b");
    EXPECT_EQ(field.args, (std::list<std::string> {"x/y", ""}));
    EXPECT_EQ(parsed.nodes.front().index(), 1);
}

TEST(LogparTree, CopyOutlivesSource)
{
    Nodes copy;
    {
        auto parsed = parse("a(?b(?<c>))", 2);
        ASSERT_TRUE(parsed.ok);
        copy = parsed.nodes;
    }
    EXPECT_EQ(draw(copy), "L(a)G[L(b)G[F<c>]]");
}

// A refusal at the very start is reported by the choice, the first
// alternative tried, which keeps no inner trace.
struct RefusalCase
{
    const char* expression;
    const char* main;
    // A failed leaf the report must list; empty when the main error says it all.
    const char* leaf;
};

class LogparRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(LogparRefusal, Messages)
{
    const auto& c = GetParam();
    const auto parsed = parse(c.expression);
    ASSERT_FALSE(parsed.ok) << c.expression << " gave " << draw(parsed.nodes);
    EXPECT_EQ(parsed.main, c.main) << c.expression;
    if (*c.leaf != '\0')
    {
        EXPECT_TRUE(hasLeaf(parsed, c.leaf)) << c.expression << " lacks " << c.leaf;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    LogparRefusal,
    ::testing::Values(
        RefusalCase {"", "L&R, L failed at 0", "Expected not one of '<?()\\', found EOF at 0"},
        RefusalCase {"ab\\", "Expected end of input at 2", "Expected one of '<?()\\', found EOF at 3"},
        RefusalCase {"ab\\n", "Expected end of input at 2", "Expected one of '<?()\\', found 'n' at 3"},
        RefusalCase {"<a b>", "L&R, L failed at 0", "Expected one of '>', found ' ' at 2"},
        RefusalCase {"<.a>", "L&R, L failed at 0", "Expected alphanumeric, found '.' at 1"},
        RefusalCase {"<a~b>", "L&R, L failed at 0", "Expected one of '>', found '~' at 2"},
        RefusalCase {"<\xc3\xa9>", "L&R, L failed at 0", "Expected alphanumeric, found '\xc3' at 1"},
        RefusalCase {"<a", "L&R, L failed at 0", "Expected one of '>', found EOF at 2"},
        RefusalCase {"<a>?<b>?<c>", "Expected end of input at 7", ""},
        RefusalCase {"<?a>?<b>", "Expected end of input at 4", "Expected field, found optional field 'a' at 0"},
        RefusalCase {"<a>?<?b>", "Expected end of input at 3", "Expected field, found optional field 'b' at 0"},
        RefusalCase {"<a>?", "Expected end of input at 3", ""},
        RefusalCase {"(?)", "L&R, L failed at 0", ""},
        RefusalCase {"a(b)", "Expected end of input at 1", "L&R, R failed at 1"},
        RefusalCase {"a)", "Expected end of input at 1", ""},
        RefusalCase {"a ? b", "Expected end of input at 2", ""},
        RefusalCase {"a(?b(?c))", "Expected end of input at 1", "Expected one of ')', found '(' at 1"}));

TEST(LogparGroups, RecursionLimit)
{
    EXPECT_TRUE(parse("a(?b(?c))", 2).ok);
    EXPECT_FALSE(parse("a(?b(?c))", 1).ok);
    EXPECT_TRUE(parse("a(?b)", 1).ok);
    EXPECT_FALSE(parse("a(?b)", 0).ok);

    auto inner = pGroup(0)("(?c)", 0);
    ASSERT_TRUE(inner.failure());
    EXPECT_EQ(at(inner.trace()), "Max group recursion level reached at 0");
    EXPECT_FALSE(inner.trace().innerTraces.has_value());

    auto outer = pGroup(1)("(?b(?c))", 0);
    ASSERT_TRUE(outer.failure());
    EXPECT_EQ(at(outer.trace()), "Expected one of ')', found '(' at 0");
}

TEST(LogparRules, CharacterRules)
{
    EXPECT_EQ(at(pChar("ab")("x", 0).trace()), "Expected one of 'ab', found 'x' at 0");
    EXPECT_EQ(at(pChar("ab")("x", 1).trace()), "Expected one of 'ab', found EOF at 1");
    EXPECT_EQ(at(pNotChar("x")("x", 0).trace()), "Expected not one of 'x', found 'x' at 0");
    EXPECT_EQ(at(pCharAlphaNum("_")("-", 0).trace()), "Expected alphanumeric, found '-' at 0");
    EXPECT_EQ(at(pCharAlphaNum("_")("", 0).trace()), "Expected alphanumeric, found EOF at 0");
    EXPECT_EQ(at(pEof<int>()("ab", 1).trace()), "Expected end of input at 1");

    auto raw = pRawLiteral("/>", '\\')(R"(a\/b\x)", 0);
    ASSERT_TRUE(raw.success());
    EXPECT_EQ(raw.value(), "a/b");
    EXPECT_EQ(raw.index(), 4);
    EXPECT_TRUE(pRawLiteral("/>", '\\')(">", 0).success());
    EXPECT_TRUE(pRawLiteral1("/>", '\\')(">", 0).failure());
}
