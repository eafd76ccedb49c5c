// The run item, the term runner and the program builder the controller runs a graph with.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <base/expression.hpp>
#include <base/result.hpp>

#include "rx/operandIndex.hpp"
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
    // The function is the term's own, not a copy: every controller of a
    // policy runs the same closures, and what they hold stays one copy.
    using TermPtr = std::shared_ptr<const base::Term<base::TermFunction>>;
    TermRunner(TermPtr term, std::shared_ptr<Tracer> tracer);
    // held is the item's event on entry and on return: the run's own
    // reference, which keeps the event when the term throws. The outcome is
    // published when the run began with someone listening.
    void run(Item& item, std::shared_ptr<const json::Json>& held, bool listening) const;
    // The same through the term's direct form, `direct` (this term's, kept in
    // the step that runs it), returning the outcome; its caller publishes it,
    // once the next step is known.
    bool runDirect(const base::DirectTerm& direct, Item& item, const std::shared_ptr<const json::Json>& held) const;
    const base::DirectTerm* direct() const { return m_direct; }
    void publish(const Item& item) const;

private:
    void failed(Item& item, std::string_view what) const;

    // The name is the term's: the controller keeps no copy of its own.
    TermPtr m_term;
    // The term's function and direct form, read without going through the
    // term on every run; the term holds both.
    const base::TermFunction* m_fn;
    const base::DirectTerm* m_direct;
    std::shared_ptr<Tracer> m_tracer;
};

// A graph built as a flat list of steps: operations become jumps over the
// steps of their operands, so neither building, running nor freeing it
// recurses, however deep content nests. A node reached along several paths is
// built once and called from each, as it keeps no state between or within
// events.
//
// An Or with enough operands that begin with guarded terms runs, in order,
// only the operands its index finds possible for the event: the others would
// fail without changing it. While anyone listens to a trace, every operand
// runs, so that each publishes its own failure.
class Program
{
public:
    Program();
    // Whether anyone listens is read once, as the run begins: a subscription
    // made during an event's run takes effect from the next event on.
    void run(Item& item) const;

private:
    friend class ProgramWriter;

    enum class Op : std::uint8_t
    {
        TERM,     // run terms[arg]
        DIRECT,   // run terms[arg] through its direct form
        SET_TRUE, // the success flag set
        JUMP,     // to next[success]
        // As the writer emits them; linked, they are JUMPs.
        JUMP_IF_FALSE, // to arg
        JUMP_IF_TRUE,  // to arg
        CALL,     // the steps from arg up to end, then the next one
        DISPATCH, // the possible operands of dispatches[arg]; the next step when traces are listened to
    };

    struct Step
    {
        // A DIRECT step's direct form, read without going through its term's
        // runner; the term holds it, so it stays where it is however the
        // program moves.
        const base::DirectTerm* direct {nullptr};
        Op op;
        std::uint32_t arg;
        std::uint32_t end;
        // Where the run goes on from a step that leaves the flag false
        // (next[0]) or true (next[1]): past the jumps and flag settings
        // whose outcome that flag decides, up to where some run of steps
        // may end.
        std::uint32_t next[2];
    };

    struct Range
    {
        std::uint32_t start;
        std::uint32_t end;
    };

    struct Dispatch
    {
        OperandIndex index;
        // The steps of each operand, without the jumps between them.
        std::vector<Range> operands;
        // The step after the Or.
        std::uint32_t end;

        // Appends the operands from `from` on that may succeed on the event,
        // and to `read` what the guards read of it; without an event, all of
        // them.
        void candidates(const json::Json* event, std::vector<std::uint32_t>& out, std::string& read, std::uint32_t from) const;
        // Whether the event no longer reads as `read` (what candidates
        // appended) to the guards: then the candidates may differ.
        bool changed(const json::Json* event, const json::Json* was, std::string_view read) const;
    };

    bool listened() const;
    // The run, made once for a run that publishes and once for one that does not.
    template<bool LISTENING>
    void runSteps(Item& item) const;
    // From the steps `running`, at dispatches[at]: the steps of its first
    // operand that may succeed, or the rest of `running` after the Or when
    // none may. The loop's position is passed by value so that it stays in
    // registers.
    Range enterDispatch(Item& item, std::uint32_t at, Range running) const;
    // After an operand of the innermost dispatch: sets next to the next
    // candidate's steps; false when the Or is done.
    bool nextCandidate(const Item& item, Range& next) const;

    std::vector<Step> m_steps;
    std::vector<TermRunner> m_terms;
    std::vector<Dispatch> m_dispatches;
    // The hubs of the tracers the terms publish to; the first one is shared
    // by every tracer this build made.
    std::vector<std::shared_ptr<TracerHub>> m_hubs;
};

using Tracers = std::unordered_map<std::string_view, std::shared_ptr<Tracer>>;

class ExprBuilder
{
public:
    struct BuildParams
    {
        // Tracer the terms built from here on publish to; empty at the root.
        std::shared_ptr<Tracer> publisher;
        // Tracers made so far, by traceable name (a view of the element of
        // `traceables`); only added to.
        Tracers* tracers {nullptr};
        // Names of the nodes to trace; only read.
        const std::unordered_set<std::string>* traceables {nullptr};
    };

    // Throws std::runtime_error "Expression is null", "Unsupported expression
    // type", "Unsupported operation type" or a downcast error; the publisher is
    // back to its value at the call whatever happens.
    static Program recBuild(const std::shared_ptr<base::Formula>& formula, BuildParams& params);
};
} // namespace bk::rx::detail
