#pragma once
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <base/expression.hpp>
#include <base/result.hpp>

#include "rx/tracer.hpp"

namespace bk::rx::detail
{
// What every node of one event's run works on: the event, the last trace and
// the success flag, one object for the whole graph.
using Item = base::result::Result<std::shared_ptr<json::Json>>;

// One built node of the graph. Nodes keep no state between or within events,
// so a node reached along several paths is built once and run once per path.
class Node
{
public:
    virtual ~Node() = default;
    virtual void run(Item& item) const = 0;
};

using NodePtr = std::shared_ptr<const Node>;

class ExprBuilder
{
public:
    struct BuildParams
    {
        // Tracer the terms built from here on publish to; empty at the root.
        std::shared_ptr<Tracer> publisher;
        // Tracers made so far, by traceable name; only added to.
        std::unordered_map<std::string, std::shared_ptr<Tracer>>* tracers {nullptr};
        // Names of the nodes to trace; only read.
        const std::unordered_set<std::string>* traceables {nullptr};
        // Nodes already built, by formula and the tracer in effect on entry.
        std::map<std::pair<const base::Formula*, const Tracer*>, NodePtr> built;
    };

    // Throws std::runtime_error "Expression is null", "Unsupported expression
    // type", "Unsupported operation type" or a downcast error; the publisher is
    // back to its value at the call whatever happens.
    static NodePtr recBuild(const std::shared_ptr<base::Formula>& formula, BuildParams& params);
};
} // namespace bk::rx::detail
