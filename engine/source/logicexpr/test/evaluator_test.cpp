// Tests of check expressions: answers, term order, build errors, nesting and long chains.
#include <string>

#include <gtest/gtest.h>

#include <logicexpr/logicexpr.hpp>

#include "fixture.hpp"

namespace
{
using namespace logicexpr;
using logicexpr::test::build;
using logicexpr::test::Event;
using logicexpr::test::State;
using logicexpr::test::termBuilder;
using logicexpr::test::termParser;

// Checks whole predicates from text to answer, against events whose terms reply from a map and log
// their names. An event is a shared pointer to its state, so a test that keeps the pointer can
// read the calls after the predicate has run. Besides truth values the tests pin down the order in
// which terms are built and run, the errors of a failing builder or unknown node, and sizes where
// recursion or a fixed stack would break.
Event event(std::map<std::string, bool> answers)
{
    auto state = std::make_shared<State>();
    state->answers = std::move(answers);
    return state;
}

struct Case
{
    std::string text;
    std::map<std::string, bool> answers;
    bool expected;
};

TEST(LogicexprEvaluator, Answers)
{
    // Several answers are picked to tell groupings apart: a OR b AND c with just a true holds as a
    // OR (b AND c) but not as (a OR b) AND c.
    const std::vector<Case> cases {
        {"a", {{"a", true}}, true},
        {"a", {{"a", false}}, false},
        {"NOT NOT a", {{"a", false}}, false},
        {"NOT a", {{"a", false}}, true},
        {"a OR NOT NOT b", {{"a", false}, {"b", true}}, true},
        {"a OR b AND c", {{"a", true}, {"b", false}, {"c", false}}, true},
        {"(a OR b) AND c", {{"a", true}, {"b", false}, {"c", false}}, false},
        {"NOT a AND b", {{"a", true}, {"b", true}}, false},
        {"NOT (a AND b)", {{"a", true}, {"b", false}}, true},
        {"a AND b OR c", {{"a", false}, {"b", true}, {"c", true}}, true},
        {"a AND (b OR c)", {{"a", false}, {"b", true}, {"c", true}}, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(build(c.text)(event(c.answers)), c.expected) << c.text;
    }
}

TEST(LogicexprEvaluator, EveryTermRunsInTextOrder)
{
    auto state = event({{"a", true}, {"b", false}, {"c", true}, {"d", false}});
    EXPECT_TRUE(build("a OR b")(state));
    EXPECT_FALSE(build("d AND b")(state));
    EXPECT_TRUE(build("(c OR NOT a) AND (d OR c)")(state));
    // Three runs share one log: a, b, then d, b, then c, a, d, c. The b after a true a and after a
    // false d shows that neither operator short-circuits.
    const std::vector<std::string> expected {"a", "b", "d", "b", "c", "a", "d", "c"};
    EXPECT_EQ(state->calls, expected);
}

TEST(LogicexprEvaluator, TermsBuiltLastFirstAndBuilderErrorsStopTheBuild)
{
    std::vector<std::string> built;
    buildDijstraEvaluator<Event, std::string>("a AND b OR NOT c", termBuilder(&built), termParser());
    EXPECT_EQ(built, (std::vector<std::string> {"c", "b", "a"}));

    // b is built first and throws, so a is never attempted. The message arrives without a prefix
    // because terms are built after parse has returned.
    std::vector<std::string> attempted;
    auto failing = [&attempted](std::string& name) -> evaluator::Expression<Event>::FunctionType
    {
        attempted.push_back(name);
        throw std::runtime_error("no helper " + name);
    };
    try
    {
        buildDijstraEvaluator<Event, std::string>("a AND b", failing, termParser());
        FAIL() << "build succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "no helper b");
    }
    EXPECT_EQ(attempted, std::vector<std::string> {"b"});
}

TEST(LogicexprEvaluator, UnknownNodeTypeFailsWhenEvaluated)
{
    using Node = evaluator::Expression<Event>;
    // 7 lies outside the enumerators; the list is still made and the throw waits for the call.
    std::shared_ptr<const Node> root = Node::create(static_cast<evaluator::ExpressionType>(7));
    auto predicate = evaluator::getDijstraEvaluator<Event>(root);
    EXPECT_THROW(predicate(event({})), std::runtime_error);
}

// Operands nested to the right keep every left answer on the stack.
TEST(LogicexprEvaluator, RightNestedOperands)
{
    // The stack depth equals the number of terms, so 64 fills the inline stack exactly and 65 is
    // the first here to need the heap.
    for (const int terms : {3, 64, 65, 300})
    {
        std::string orNest;
        std::string andNest;
        std::map<std::string, bool> answers;
        for (int i = 0; i < terms; ++i)
        {
            const auto name = "t" + std::to_string(i);
            // Just the last term is true, so its answer must survive through each level. Three
            // terms give t0 OR (t1 OR (t2)).
            answers[name] = i == terms - 1;
            orNest += name + (i + 1 < terms ? " OR (" : "");
            andNest += "NOT " + name + (i + 1 < terms ? " AND (" : "");
        }
        orNest += std::string(terms - 1, ')');
        andNest += std::string(terms - 1, ')');
        auto state = event(answers);
        EXPECT_TRUE(build(orNest)(state)) << terms;
        EXPECT_FALSE(build(andNest)(state)) << terms;
        EXPECT_EQ(state->calls.size(), 2u * terms);
        EXPECT_EQ(state->calls.front(), "t0");
        answers["t" + std::to_string(terms - 1)] = false;
        EXPECT_FALSE(build(orNest)(event(answers))) << terms;
        EXPECT_TRUE(build(andNest)(event(answers))) << terms;
    }
}

// Long chains and deep nests must neither build nor run nor free through
// recursion.
TEST(LogicexprEvaluator, LongChainsAndDeepNesting)
{
    constexpr int terms = 50000;
    std::string chain = "a";
    for (int i = 1; i < terms; ++i)
    {
        // AND binds tighter, so this is 25000 pairs joined by a left-leaning chain of ORs.
        chain += i % 2 ? " AND a" : " OR a";
    }
    EXPECT_TRUE(build(chain)(event({{"a", true}})));

    std::string nots;
    for (int i = 0; i < terms; ++i)
    {
        nots += "NOT ";
    }
    nots += "a";
    // An even number of NOTs cancels out, leaving the answer of a.
    EXPECT_TRUE(build(nots)(event({{"a", true}})));

    std::string parens = std::string(terms, '(') + "a" + std::string(terms, ')');
    auto state = event({{"a", false}});
    EXPECT_FALSE(build(parens)(state));
    // Parentheses leave no nodes, so the tree is a single term.
    EXPECT_EQ(state->calls.size(), 1u);
}
} // namespace
