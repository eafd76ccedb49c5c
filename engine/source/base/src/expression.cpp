// The expression nodes' constructors, the iterative teardown of deep trees, and the
// Graphviz text of a tree.
#include <base/expression.hpp>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace base
{
namespace
{
// Shared by the whole process, so nodes built on different threads still get distinct ids until
// the 32-bit counter wraps. The Graphviz text uses the id as node and cluster name.
std::atomic<std::uint32_t> g_nextId {0};

// Depth first: the node's own cluster, then for each operand the edge to it followed by its block.
// The recursion goes as deep as the tree, and a node held by two parents is written once under
// each.
void writeBlock(std::string& out, const Formula& node)
{
    const auto id = node.getId();
    auto name = node.getName();
    // The name lands inside a double-quoted label, which a bare double quote would end early.
    std::replace(name.begin(), name.end(), '"', '\'');

    out += fmt::format("subgraph cluster_{} {{\n", id);
    out += "\n    style=\"rounded,filled\";\n    color=\"#57abff\";\n    \n";
    out += fmt::format("label=\"{}\";\n", node.getTypeName());
    out += fmt::format("{} [label=\"{} [{}]\"];\n", id, name, id);
    out += "}\n";

    // Also what makes the cast below valid: only an Operation holds operands.
    if (!node.isOperation())
    {
        return;
    }
    std::size_t edge = 0;
    for (const auto& operand : static_cast<const Operation&>(node).getOperands())
    {
        // A null operand takes no edge number: operands A, null, B get the labels 0 and 1.
        if (!operand)
        {
            continue;
        }
        const auto child = operand->getId();
        // ltail and lhead end the edge at the cluster borders, which Graphviz honours only with
        // the compound=true set by toGraphvizStr.
        out += fmt::format(
            "{} -> {} [ltail=cluster_{} lhead=cluster_{} label={} fontcolor=\"red\"];\n", id, child, id, child, edge);
        ++edge;
        writeBlock(out, *operand);
    }
}
} // namespace

Formula::Formula(std::string name, std::string typeName)
    : m_id(g_nextId.fetch_add(1))
    , m_name(std::move(name))
    , m_typeName(std::move(typeName))
{
}

Operation::Operation(std::string name, std::string typeName, std::vector<FormulaPtr> operands)
    : Formula(std::move(name), std::move(typeName))
    , m_operands(std::move(operands))
{
}

// Operands this node alone owns are emptied before they go, so that freeing
// content nested thousands deep does not recurse as deep.
Operation::~Operation()
{
    // Moving the list out leaves m_operands empty, so destroying the members afterwards frees no
    // further nodes.
    std::vector<FormulaPtr> pending = std::move(m_operands);
    while (!pending.empty())
    {
        // Taken out before the pop because the insertion below may reallocate pending, which would
        // leave a reference into it dangling.
        auto node = std::move(pending.back());
        pending.pop_back();
        // A count of 1 means this handle is the last owner. A node still held elsewhere keeps its
        // operands, since its other owner needs them.
        if (node && node.use_count() == 1 && node->isOperation())
        {
            auto& operands = static_cast<Operation&>(*node).m_operands;
            // With A holding B and B holding C, ~A moves C from B into pending. B then dies with
            // an empty list at the end of this pass, and C is handled by the next one.
            std::move(operands.begin(), operands.end(), std::back_inserter(pending));
            operands.clear();
        }
    }
}

And::And(std::string name, std::vector<FormulaPtr> operands)
    : Operation(std::move(name), "And", std::move(operands))
{
}

std::shared_ptr<And> And::create(std::string name, std::vector<FormulaPtr> operands)
{
    return std::shared_ptr<And>(new And(std::move(name), std::move(operands)));
}

Or::Or(std::string name, std::vector<FormulaPtr> operands)
    : Operation(std::move(name), "Or", std::move(operands))
{
}

std::shared_ptr<Or> Or::create(std::string name, std::vector<FormulaPtr> operands)
{
    return std::shared_ptr<Or>(new Or(std::move(name), std::move(operands)));
}

Chain::Chain(std::string name, std::vector<FormulaPtr> operands)
    : Operation(std::move(name), "Chain", std::move(operands))
{
}

std::shared_ptr<Chain> Chain::create(std::string name, std::vector<FormulaPtr> operands)
{
    return std::shared_ptr<Chain>(new Chain(std::move(name), std::move(operands)));
}

Broadcast::Broadcast(std::string name, std::vector<FormulaPtr> operands)
    : Operation(std::move(name), "Broadcast", std::move(operands))
{
}

std::shared_ptr<Broadcast> Broadcast::create(std::string name, std::vector<FormulaPtr> operands)
{
    return std::shared_ptr<Broadcast>(new Broadcast(std::move(name), std::move(operands)));
}

Implication::Implication(std::string name, FormulaPtr condition, FormulaPtr consequence)
    : Operation(std::move(name), "Implication", {std::move(condition), std::move(consequence)})
{
}

std::shared_ptr<Implication> Implication::create(std::string name, FormulaPtr condition, FormulaPtr consequence)
{
    return std::shared_ptr<Implication>(new Implication(std::move(name), std::move(condition), std::move(consequence)));
}

std::string toGraphvizStr(const FormulaPtr& root)
{
    // "strict" merges repeated edges between the same two nodes, so a shared subtree that
    // writeBlock emits twice is drawn with single edges.
    std::string out = "strict digraph G {\n";
    out += "\n    compound=true;\n    fontname=\"Helvetica,Arial,sans-serif\";\n    fontsize=12;\n"
           "    node [color=\"#57abff\", fontname=\"Helvetica,Arial,sans-serif\", fontsize=10, fontcolor=\"white\"];\n"
           "    edge [fontname=\"Helvetica,Arial,sans-serif\", fontsize=8];\n    \n";
    // A null root still gives a valid graph, with no nodes.
    if (root)
    {
        writeBlock(out, *root);
    }
    out += "}\n";
    return out;
}
} // namespace base
