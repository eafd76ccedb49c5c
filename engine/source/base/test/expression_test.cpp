// Tests of the expression tree: kinds, ids, operands, downcasts and the Graphviz text.
#include <gtest/gtest.h>

#include <base/expression.hpp>
#include <base/json.hpp>

using namespace base;

namespace
{
using EventTerm = Term<TermFunction>;

// Builds small expression trees and checks what callers can observe of them: type names and
// predicates, ids, operand lists, downcasts and the Graphviz text. The terms are made by one
// helper whose function hands its event straight back. Expected graphs are put together from the
// header, cluster and edge helpers in the order the writer visits the tree. Ids come from a
// counter that runs across the whole process, so tests read them from the nodes or compare them
// with each other, and the one test that needs an absolute id runs in a child process.
std::shared_ptr<EventTerm> passThrough(const std::string& name)
{
    return EventTerm::create(name, [](std::shared_ptr<json::Json> event) { return result::makeSuccess(std::move(event)); });
}

// Compared character by character with the start of the output, blank lines and trailing spaces
// included. The compound setting is what lets Graphviz honour ltail and lhead on the edges.
const std::string HEADER = "strict digraph G {\n"
                           "\n    compound=true;\n    fontname=\"Helvetica,Arial,sans-serif\";\n    fontsize=12;\n"
                           "    node [color=\"#57abff\", fontname=\"Helvetica,Arial,sans-serif\", fontsize=10, "
                           "fontcolor=\"white\"];\n"
                           "    edge [fontname=\"Helvetica,Arial,sans-serif\", fontsize=8];\n    \n";

std::string cluster(std::uint32_t id, const std::string& type, const std::string& label)
{
    // The id is used three times: in the cluster name, as the node inside it, and in the label. Id
    // 5 named "map" gives cluster_5 holding node 5 with the label "map [5]".
    return "subgraph cluster_" + std::to_string(id) + " {\n\n    style=\"rounded,filled\";\n    color=\"#57abff\";\n    \n"
           + "label=\"" + type + "\";\n" + std::to_string(id) + " [label=\"" + label + " [" + std::to_string(id)
           + "]\"];\n}\n";
}

std::string edge(std::uint32_t from, std::uint32_t to, std::size_t label)
{
    // Graphviz edges join nodes, not clusters, so the edge runs between the inner nodes and is
    // clipped at the cluster borders. The label is the operand's position.
    return fmt::format(
        "{} -> {} [ltail=cluster_{} lhead=cluster_{} label={} fontcolor=\"red\"];\n", from, to, from, to, label);
}

// Returns the message of a std::runtime_error, or "no error" when the call returns; other
// exceptions fail the calling test.
std::string downcastError(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no error";
}
} // namespace

TEST(ExpressionTest, KindsTypeNamesAndPredicates)
{
    const auto t = passThrough("t");
    const std::vector<FormulaPtr> ops {t};
    const std::vector<std::tuple<FormulaPtr, std::string, std::vector<bool>>> cases {
        // isTerm, isOperation, isAnd, isOr, isChain, isImplication, isBroadcast
        {t, "Term", {true, false, false, false, false, false, false}},
        {And::create("a", ops), "And", {false, true, true, false, false, false, false}},
        {Or::create("o", ops), "Or", {false, true, false, true, false, false, false}},
        {Chain::create("c", ops), "Chain", {false, true, false, false, true, false, false}},
        {Implication::create("i", t, t), "Implication", {false, true, false, false, false, true, false}},
        {Broadcast::create("b", ops), "Broadcast", {false, true, false, false, false, false, true}},
    };
    for (const auto& [node, type, answers] : cases)
    {
        EXPECT_EQ(node->getTypeName(), type);
        // The order must match the answer columns of the table above.
        const std::vector<bool> got {node->isTerm(),
                                     node->isOperation(),
                                     node->isAnd(),
                                     node->isOr(),
                                     node->isChain(),
                                     node->isImplication(),
                                     node->isBroadcast()};
        EXPECT_EQ(got, answers) << type;
    }
}

TEST(ExpressionTest, IdsRiseInCreationOrder)
{
    const auto a = passThrough("same");
    const auto b = passThrough("same");
    const auto parent = And::create("root", {a, b});
    // Holds only while no other formula is created in between. Equal names do not make equal ids,
    // and a parent built after its operands gets the higher id.
    EXPECT_EQ(b->getId(), a->getId() + 1);
    EXPECT_EQ(parent->getId(), a->getId() + 2);
    EXPECT_EQ(a->getName(), b->getName());
}

TEST(ExpressionTest, OperandsAndTermFunction)
{
    const auto condition = passThrough("condition");
    const auto consequence = passThrough("consequence");
    const auto implication = Implication::create("rule", condition, consequence);
    ASSERT_EQ(implication->getOperands().size(), 2U);
    EXPECT_EQ(implication->getOperands()[0], condition);
    EXPECT_EQ(implication->getOperands()[1], consequence);

    auto chain = Chain::create("stages", {});
    // The operand list is returned by reference and can be changed, so a node can be filled after
    // it was created.
    chain->getOperands().push_back(condition);
    EXPECT_EQ(chain->getOperands().size(), 1U);
    // Equal counts show that the chain shares ownership of the same term rather than holding a
    // copy.
    EXPECT_EQ(chain->getOperands().front().use_count(), condition.use_count());

    auto event = std::make_shared<json::Json>();
    const FormulaPtr node = condition;
    const auto result = node->getPtr<EventTerm>()->getFn()(event);
    EXPECT_TRUE(result.success());
    // Compares pointers: the very same event object has to come back.
    EXPECT_EQ(result.payload(), event);
}

TEST(ExpressionTest, Downcast)
{
    const FormulaPtr orNode = Or::create("o", {});
    EXPECT_EQ(orNode->getPtr<Or>(), orNode);
    // The quoted names are what typeid gives under the Itanium C++ ABI used by GCC and Clang: the
    // static type, the wanted type, then the real type of the node.
    EXPECT_EQ(downcastError([&] { orNode->getPtr<And>(); }),
              "Engine base expression: Error trying to downcast \"N4base7FormulaE\" to \"N4base3AndE\" from a formula "
              "of type \"N4base2OrE\".");

    // Every concrete operation must also convert to their common base. The implication is created
    // with null operands, so creation has to accept them.
    for (const FormulaPtr& op : std::vector<FormulaPtr> {And::create("", {}),
                                                         Or::create("", {}),
                                                         Chain::create("", {}),
                                                         Broadcast::create("", {}),
                                                         Implication::create("", nullptr, nullptr)})
    {
        EXPECT_NO_THROW(op->getPtr<Operation>()) << op->getTypeName();
    }
    const FormulaPtr term = passThrough("t");
    // The last name spells out the term's whole function signature, so a change to that signature
    // changes this text.
    EXPECT_EQ(downcastError([&] { term->getPtr<Operation>(); }),
              "Engine base expression: Error trying to downcast \"N4base7FormulaE\" to \"N4base9OperationE\" from a "
              "formula of type \"N4base4TermISt8functionIFNS_6result6ResultISt10shared_ptrIN4json4JsonEEEES7_EEEE\".");
}

TEST(ExpressionTest, GraphvizOfAndOverTwoTerms)
{
    // The double quotes in the name come out as single ones, since they would otherwise end the
    // DOT label early.
    const auto first = passThrough("check \"a\"");
    const auto second = passThrough("map");
    const auto root = And::create("root", {first, second});
    const auto i = root->getId();
    const auto a = first->getId();
    const auto b = second->getId();

    // The writer goes depth first: a node's cluster, then for each operand its edge followed by
    // its own cluster.
    const auto expected = HEADER + cluster(i, "And", "root") + edge(i, a, 0) + cluster(a, "Term", "check 'a'")
                          + edge(i, b, 1) + cluster(b, "Term", "map") + "}\n";
    EXPECT_EQ(toGraphvizStr(root), expected);
}

TEST(ExpressionTest, GraphvizSharedAndNullOperands)
{
    const auto shared = passThrough("shared");
    const auto left = Or::create("left", {shared});
    // The shared term is at index 1 here, yet its edge is expected to carry label 0.
    const auto right = Broadcast::create("right", {nullptr, shared});
    const auto root = Chain::create("root", {left, right});

    const auto s = shared->getId();
    const auto l = left->getId();
    const auto r = right->getId();
    const auto t = root->getId();
    // The shared term is written under each parent; the null operand leaves no trace and takes no label.
    const auto expected = HEADER + cluster(t, "Chain", "root") + edge(t, l, 0) + cluster(l, "Or", "left")
                          + edge(l, s, 0) + cluster(s, "Term", "shared") + edge(t, r, 1)
                          + cluster(r, "Broadcast", "right") + edge(r, s, 0) + cluster(s, "Term", "shared") + "}\n";
    EXPECT_EQ(toGraphvizStr(root), expected);
    // A null root still yields a complete, empty graph.
    EXPECT_EQ(toGraphvizStr(nullptr), HEADER + "}\n");
}

TEST(ExpressionTest, FirstFormulaOfAProcessHasIdZero)
{
    // A re-executed child runs this test alone, so nothing took an id before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The comparison happens in the child, so its result travels back as the exit code: 0 if the
    // id was zero, otherwise 1.
    EXPECT_EXIT(std::exit(passThrough("first")->getId() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
