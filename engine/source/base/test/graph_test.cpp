// Tests of the graph: node and edge order, and refused duplicates.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <base/graph.hpp>
#include <base/name.hpp>

namespace
{
// Builds one small graph of names and integers, checks that children come back in the order their
// edges were added, and then compares the exact messages for duplicate or unknown nodes and edges.
// The helper turns a thrown std::runtime_error into its text, or "none".
std::string errorOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "none";
}
} // namespace

TEST(GraphTest, NodesAndEdgesKeepTheirOrderAndRefuseDuplicates)
{
    // The constructor already adds the root as a node with value 0.
    base::Graph<base::Name, int> graph("Tree/Input", 0);
    EXPECT_EQ(graph.node("Tree/Input"), 0);
    EXPECT_FALSE(graph.hasChildren("Tree/Input"));

    graph.addNode("decoder/a/0", 1);
    graph.addNode("decoder/b/0", 2);
    graph.addEdge("Tree/Input", "decoder/b/0");
    graph.addEdge("Tree/Input", "decoder/a/0");
    // An edge may name a parent that is not (yet) a node: the caller checks.
    graph.addEdge("decoder/c/0", "decoder/a/0");
    // Edge order decides: b comes first although node a was added before it.
    EXPECT_EQ(graph.children("Tree/Input"), (std::vector<base::Name> {"decoder/b/0", "decoder/a/0"}));
    EXPECT_EQ(graph.node("decoder/b/0"), 2);

    EXPECT_EQ(errorOf([&] { graph.addNode("decoder/a/0", 3); }),
              "Engine base graph: Node \"decoder/a/0\" already exists.");
    EXPECT_EQ(errorOf([&] { graph.addEdge("Tree/Input", "decoder/a/0"); }),
              "Engine base graph: Edge \"Tree/Input\" -> \"decoder/a/0\" already exists.");
    EXPECT_EQ(errorOf([&] { graph.node("decoder/x/0"); }), "Engine base graph: Node \"decoder/x/0\" does not exist.");
    // The node exists but is nobody's parent, and asking for its children throws instead of giving
    // an empty list.
    EXPECT_EQ(errorOf([&] { graph.children("decoder/a/0"); }),
              "Engine base graph: Node \"decoder/a/0\" has no children.");
}
