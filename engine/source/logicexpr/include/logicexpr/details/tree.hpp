// Releases the subtrees of an expression tree without recursion, so long chains
// of operators do not overflow the stack.
#pragma once
#include <memory>
#include <vector>

namespace logicexpr::details
{
// Releases the subtrees of a node without recursion: a chain of thousands of
// operators would otherwise overflow the stack through nested destructors.
// Subtrees still shared elsewhere are left to their other owners.
template<typename Node>
void releaseChildren(Node& node)
{
    std::vector<std::shared_ptr<Node>> pending;
    auto take = [&pending](std::shared_ptr<Node>& child)
    {
        if (child && child.use_count() == 1)
        {
            pending.push_back(std::move(child));
        }
        child.reset();
    };
    take(node.first);
    take(node.second);
    while (!pending.empty())
    {
        auto current = std::move(pending.back());
        pending.pop_back();
        take(current->first);
        take(current->second);
    }
}
} // namespace logicexpr::details
