#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <base/expression.hpp>
#include <base/result.hpp>

#include "rx/tracer.hpp"

namespace bk::rx::detail
{
// What every node of one event's run works on: the event, the last trace and
// the success flag, one object for the whole graph.
using Item = base::result::Result<std::shared_ptr<json::Json>>;

// Runs one term's function on the item, turning any throw into a failure, and
// publishes the outcome to the tracer of the nearest traced node.
class TermRunner
{
public:
    TermRunner(base::TermFunction fn, std::shared_ptr<Tracer> tracer, std::string name);
    // held is the item's event on entry and on return: the run's own
    // reference, which keeps the event when the term throws.
    void run(Item& item, std::shared_ptr<json::Json>& held) const;

private:
    void failed(Item& item, std::string_view what) const;

    base::TermFunction m_fn;
    std::shared_ptr<Tracer> m_tracer;
    std::string m_name;
    std::string m_throwTrace;
};

// A graph built as a flat list of steps: operations become jumps over the
// steps of their operands, so neither building, running nor freeing it
// recurses, however deep content nests. A node reached along several paths is
// built once and called from each, as it keeps no state between or within
// events.
class Program
{
public:
    void run(Item& item) const;

private:
    friend class ProgramWriter;

    enum class Op : std::uint8_t
    {
        TERM,          // run terms[arg]
        JUMP_IF_FALSE, // to arg
        JUMP_IF_TRUE,  // to arg
        SET_TRUE,
        CALL, // the steps from arg up to end, then the next one
    };

    struct Step
    {
        Op op;
        std::uint32_t arg;
        std::uint32_t end;
    };

    std::vector<Step> m_steps;
    std::vector<TermRunner> m_terms;
};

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
    };

    // Throws std::runtime_error "Expression is null", "Unsupported expression
    // type", "Unsupported operation type" or a downcast error; the publisher is
    // back to its value at the call whatever happens.
    static Program recBuild(const std::shared_ptr<base::Formula>& formula, BuildParams& params);
};
} // namespace bk::rx::detail
