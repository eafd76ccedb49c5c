// Compiles an expression tree into the controller's program of steps: terms, and, or with
// guard dispatch, chains, broadcasts and implications.
#include "rx/exprBuilder.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "termFailureLog.hpp"

namespace bk::rx::detail
{
TermRunner::TermRunner(TermPtr term, std::shared_ptr<Tracer> tracer)
    : m_term(std::move(term))
    , m_fn(&m_term->getFn())
    , m_direct(m_term->getDirect().get())
    , m_tracer(std::move(tracer))
{
}

// Inlined into the program's loop, its one caller: a call per term cost more than most terms.
__attribute__((always_inline)) inline void TermRunner::run(Item& item,
                                                           std::shared_ptr<const json::Json>& held,
                                                           bool listening) const
{
    // The event is handed over, not shared: no reference count changes on
    // every term. The term's result is made in the item itself, not in a
    // temporary moved over it; should the term throw, the item is made again
    // from the run's own reference.
    auto event = std::move(item.payload());
    std::destroy_at(&item);
    try
    {
        ::new (static_cast<void*>(&item)) Item((*m_fn)(std::move(event)));
    }
    catch (const std::exception& e)
    {
        ::new (static_cast<void*>(&item)) Item(std::const_pointer_cast<json::Json>(held), false);
        failed(item, e.what());
    }
    catch (...)
    {
        ::new (static_cast<void*>(&item)) Item(std::const_pointer_cast<json::Json>(held), false);
        failed(item, "unknown exception");
    }
    if (item.payload() != held)
    {
        held = item.payload();
    }
    if (listening)
    {
        publish(item);
    }
}

// The item stays as it is but for the outcome: the function's result would
// hold the same event, changed the same way, and no trace.
__attribute__((always_inline)) inline bool TermRunner::runDirect(const base::DirectTerm& direct,
                                                                 Item& item,
                                                                 const std::shared_ptr<const json::Json>& held) const
{
    if (item.trace())
    {
        item.trace().reset();
    }
    bool holds = false;
    try
    {
        holds = direct.run(*item.payload(), held);
        item.setStatus(holds);
    }
    catch (const std::exception& e)
    {
        failed(item, e.what());
    }
    catch (...)
    {
        failed(item, "unknown exception");
    }
    return holds;
}

__attribute__((always_inline)) inline void TermRunner::publish(const Item& item) const
{
    if (m_tracer && m_tracer->hasSubscribers())
    {
        static const std::string noTrace;
        const auto& text = item.trace() ? *item.trace() : noTrace;
        m_tracer->publish(
            text, item.success(), [&](std::string_view what) { logTermFailure(m_term->getName(), what, item.payload()); });
    }
}

// The event keeps whatever the function changed before it threw.
void TermRunner::failed(Item& item, std::string_view what) const
{
    logTermFailure(m_term->getName(), what, item.payload());
    // Formatted when a term throws, which is rare, rather than kept for every term.
    item.setTrace(fmt::format("[{}] -> Failure: operation throw exception.", m_term->getName()));
    item.setStatus(false);
}

namespace
{
constexpr std::uint32_t NO_DISPATCH = UINT32_MAX;

// Where a CALL goes back to, and where the caller's steps end. A dispatch
// also keeps its possible operands, candidates [first, last), the one
// running, and the event they were found from with what its guards read of
// it, the remembered text from `remembered` on.
struct Return
{
    std::uint32_t next;
    std::uint32_t end;
    std::uint32_t dispatch {NO_DISPATCH};
    std::uint32_t first {0};
    std::uint32_t current {0};
    std::uint32_t remembered {0};
    const json::Json* event {nullptr};
};

// Calls nest only as deep as shared nodes and dispatches do; the stacks are
// kept per thread so that a run allocates nothing once they have grown. One
// object, reached once per run: each reach of a thread's object checks that
// it was made.
struct Stacks
{
    std::vector<Return> returns;
    std::vector<std::uint32_t> candidates;
    std::string remembered;
};
thread_local Stacks t_stacks;

// Drops what a run pushed, also when a trace log throws out of it.
class ReturnsScope
{
public:
    explicit ReturnsScope(Stacks& stacks)
        : m_stacks(stacks)
        , m_base(stacks.returns.size())
        , m_candidates(stacks.candidates.size())
        , m_remembered(stacks.remembered.size())
    {
    }
    // A run that ends normally left the stacks as it found them: no resize
    // call, which cost more than the checks, for each of them on every event.
    // Forced in line: with the run made twice, the compiler kept it out of line.
    __attribute__((always_inline)) ~ReturnsScope()
    {
        if (m_stacks.returns.size() != m_base)
        {
            m_stacks.returns.resize(m_base);
        }
        if (m_stacks.candidates.size() != m_candidates)
        {
            m_stacks.candidates.resize(m_candidates);
        }
        if (m_stacks.remembered.size() != m_remembered)
        {
            m_stacks.remembered.resize(m_remembered);
        }
    }
    ReturnsScope(const ReturnsScope&) = delete;
    ReturnsScope& operator=(const ReturnsScope&) = delete;

    bool outermost() const { return m_stacks.returns.size() == m_base; }

private:
    Stacks& m_stacks;
    std::size_t m_base;
    std::size_t m_candidates;
    std::size_t m_remembered;
};
} // namespace

void Program::Dispatch::candidates(const json::Json* event,
                                   std::vector<std::uint32_t>& out,
                                   std::string& read,
                                   std::uint32_t from) const
{
    if (event != nullptr)
    {
        index.candidates(*event, out, read, from);
        return;
    }
    for (auto operand = from; operand < operands.size(); ++operand)
    {
        out.push_back(operand);
    }
}

bool Program::Dispatch::changed(const json::Json* event, const json::Json* was, std::string_view read) const
{
    if (event == nullptr || event != was)
    {
        return true;
    }
    return !index.readsAs(*event, read);
}

Program::Program()
    : m_hubs {std::make_shared<TracerHub>()}
{
}

bool Program::listened() const
{
    for (const auto& hub : m_hubs)
    {
        if (hub->listeners.load(std::memory_order_acquire) != 0)
        {
            return true;
        }
    }
    return false;
}

// Out of the loop: most steps are terms and jumps, which run better without
// these beside them.
__attribute__((noinline)) Program::Range Program::enterDispatch(Item& item, std::uint32_t at, Range running) const
{
    auto& stacks = t_stacks;
    const auto& dispatch = m_dispatches[at];
    const auto* event = item.payload().get();
    const auto first = static_cast<std::uint32_t>(stacks.candidates.size());
    const auto remembered = static_cast<std::uint32_t>(stacks.remembered.size());
    dispatch.candidates(event, stacks.candidates, stacks.remembered, 0);
    if (stacks.candidates.size() == first)
    {
        stacks.remembered.resize(remembered);
        item.setStatus(false);
        return {dispatch.end, running.end};
    }
    // The first operand sees the Or's input; a later one the failure of
    // those before it.
    if (stacks.candidates[first] != 0)
    {
        item.setStatus(false);
    }
    stacks.returns.push_back({dispatch.end, running.end, at, first, first, remembered, event});
    return dispatch.operands[stacks.candidates[first]];
}

__attribute__((noinline)) bool Program::nextCandidate(const Item& item, Range& next) const
{
    // The next candidate runs, unless the one that failed changed what the
    // guards read: then those after it are found again from the event as it
    // is now. Either starts as the next operand would, after the ones passed
    // over failed.
    auto& stacks = t_stacks;
    auto& back = stacks.returns.back();
    const auto& dispatch = m_dispatches[back.dispatch];
    if (!item.success())
    {
        const auto* event = item.payload().get();
        const std::string_view remembered = std::string_view(stacks.remembered).substr(back.remembered);
        if (dispatch.changed(event, back.event, remembered))
        {
            const auto next = stacks.candidates[back.current] + 1;
            stacks.candidates.resize(back.first);
            stacks.remembered.resize(back.remembered);
            dispatch.candidates(event, stacks.candidates, stacks.remembered, next);
            back.event = event;
            back.current = back.first;
        }
        else
        {
            ++back.current;
        }
        if (back.current < stacks.candidates.size())
        {
            next = dispatch.operands[stacks.candidates[back.current]];
            return true;
        }
    }
    stacks.candidates.resize(back.first);
    stacks.remembered.resize(back.remembered);
    return false;
}

// Once per run, not for every term: with nobody listening, this check was
// the whole cost of publishing, term after term. The loop made for each
// answer keeps no check of it at all.
void Program::run(Item& item) const
{
    if (listened())
    {
        runSteps<true>(item);
        return;
    }
    runSteps<false>(item);
}

template<bool LISTENING>
void Program::runSteps(Item& item) const
{
    std::shared_ptr<const json::Json> held = item.payload();
    auto& stacks = t_stacks;
    auto& returns = stacks.returns;
    ReturnsScope scope(stacks);
    // Read once: the terms the loop calls could change them as far as the compiler knows.
    const Step* const steps = m_steps.data();
    const TermRunner* const terms = m_terms.data();
    // Word-sized: a narrower position was widened again at every step.
    std::size_t pc = 0;
    std::size_t end = m_steps.size();
    for (;;)
    {
        if (pc == end)
        {
            if (scope.outermost())
            {
                return;
            }
            if (Range next {}; returns.back().dispatch != NO_DISPATCH && nextCandidate(item, next))
            {
                pc = next.start;
                end = next.end;
                continue;
            }
            const auto& back = returns.back();
            pc = back.next;
            end = back.end;
            returns.pop_back();
            continue;
        }
        const auto& step = steps[pc];
        switch (step.op)
        {
            case Op::TERM:
                terms[step.arg].run(item, held, LISTENING);
                pc = step.next[item.success() ? 1 : 0];
                break;
            case Op::DIRECT:
            {
                pc = step.next[terms[step.arg].runDirect(*step.direct, item, held) ? 1 : 0];
                if constexpr (LISTENING)
                {
                    terms[step.arg].publish(item);
                }
                break;
            }
            case Op::SET_TRUE:
                item.setStatus(true);
                pc = step.next[1];
                break;
            case Op::JUMP: pc = step.next[item.success() ? 1 : 0]; break;
            case Op::CALL:
                returns.push_back({static_cast<std::uint32_t>(pc + 1), static_cast<std::uint32_t>(end)});
                pc = step.arg;
                end = step.end;
                break;
            case Op::DISPATCH:
            {
                if (!item.payload() || LISTENING)
                {
                    ++pc;
                    break;
                }
                const auto next =
                    enterDispatch(item, step.arg, {static_cast<std::uint32_t>(pc), static_cast<std::uint32_t>(end)});
                pc = next.start;
                end = next.end;
                break;
            }
            // Linked, the program holds no other step: without a range check, each step is one jump less.
            default: __builtin_unreachable();
        }
    }
}

namespace
{
enum class Kind
{
    AND,
    OR,
    CHAIN,
    IMPLICATION
};

// A node, by formula and the tracer in effect on entry: the same formula
// under another traced asset publishes elsewhere and is built again.
using Key = std::pair<const base::Formula*, const Tracer*>;

struct KeyHash
{
    std::size_t operator()(const Key& key) const
    {
        return std::hash<const void*> {}(key.first) * 31 + std::hash<const void*> {}(key.second);
    }
};

// The steps of one built node.
struct Range
{
    std::uint32_t start;
    std::uint32_t end;
};

// An operation whose operands are being built.
struct Pending
{
    std::shared_ptr<base::Operation> operation;
    Kind kind;
    std::size_t next;
    std::vector<std::uint32_t> jumps;
    std::shared_ptr<Tracer> savedPublisher;
    Key key;
    std::uint32_t start;
    // An Or that dispatches: its operands' guards and first steps.
    std::vector<std::vector<const base::TermGuard*>> guards;
    std::vector<std::uint32_t> operandStarts;
};

// Below this many guarded operands, trying them costs less than looking up
// which can succeed.
constexpr std::size_t MIN_GUARDED = 4;
// An operand that begins with more alternatives than this is tried always.
constexpr std::size_t MAX_GUARDS = 16;

// The guards one of which must hold for the formula to succeed: a node's
// own, else those of the term it begins with, through And and Implication
// (which fail as soon as it does) and every operand of an Or; none when a
// path needs nothing.
std::vector<const base::TermGuard*> guardsOf(const base::Formula* formula)
{
    std::vector<const base::TermGuard*> guards;
    std::vector<const base::Formula*> pending {formula};
    while (!pending.empty())
    {
        const auto* node = pending.back();
        pending.pop_back();
        while (node != nullptr && !node->getGuard() && (node->isAnd() || node->isImplication()))
        {
            const auto* operation = dynamic_cast<const base::Operation*>(node);
            if (operation == nullptr || operation->getOperands().empty())
            {
                return {};
            }
            node = operation->getOperands().front().get();
        }
        if (node == nullptr)
        {
            return {};
        }
        if (node->getGuard())
        {
            guards.push_back(node->getGuard().get());
        }
        else if (node->isTerm() && !node->isOperation())
        {
            return {};
        }
        else if (node->isOr())
        {
            const auto* operation = dynamic_cast<const base::Operation*>(node);
            if (operation == nullptr || operation->getOperands().empty())
            {
                return {};
            }
            for (const auto& operand : operation->getOperands())
            {
                pending.push_back(operand.get());
            }
        }
        else
        {
            return {};
        }
        if (guards.size() + pending.size() > MAX_GUARDS)
        {
            return {};
        }
    }
    return guards;
}

using Guards = std::vector<const base::TermGuard*>;

// Every set of guards one of which must hold for the formula to succeed: the
// one guardsOf finds, and the own guard of each node further down the chain
// of first operands of And and Implication, which holds where the formula
// begins as the builder sets it.
std::vector<Guards> alternativesOf(const base::Formula* formula)
{
    std::vector<Guards> alternatives;
    if (auto guards = guardsOf(formula); !guards.empty())
    {
        alternatives.push_back(std::move(guards));
    }
    const auto* node = formula;
    while (node != nullptr && (node->isAnd() || node->isImplication()))
    {
        const auto* operation = dynamic_cast<const base::Operation*>(node);
        if (operation == nullptr || operation->getOperands().empty())
        {
            break;
        }
        node = operation->getOperands().front().get();
        if (node == nullptr || !node->getGuard())
        {
            continue;
        }
        const auto* guard = node->getGuard().get();
        const bool known = std::any_of(alternatives.begin(),
                                       alternatives.end(),
                                       [guard](const Guards& guards)
                                       { return guards.size() == 1 && guards.front() == guard; });
        if (!known)
        {
            alternatives.push_back({guard});
        }
    }
    // A sole guard's second test holds wherever it does: one more to choose from.
    const auto count = alternatives.size();
    for (std::size_t i = 0; i < count; ++i)
    {
        if (alternatives[i].size() == 1 && alternatives[i].front()->also)
        {
            alternatives.push_back({alternatives[i].front()->also.get()});
        }
    }
    return alternatives;
}

// A guard by what it tests, to count the operands that test the same.
using GuardKey = std::tuple<base::TermGuard::Kind, std::string_view, std::string_view, double>;

GuardKey keyOf(const base::TermGuard& guard)
{
    return {guard.kind, guard.pointer, guard.text, guard.number};
}

// Puts the publisher back however the build ends.
class PublisherRestore
{
public:
    explicit PublisherRestore(ExprBuilder::BuildParams& params)
        : m_params(params)
        , m_saved(params.publisher)
    {
    }
    ~PublisherRestore() { m_params.publisher = std::move(m_saved); }

    PublisherRestore(const PublisherRestore&) = delete;
    PublisherRestore& operator=(const PublisherRestore&) = delete;

private:
    ExprBuilder::BuildParams& m_params;
    std::shared_ptr<Tracer> m_saved;
};
} // namespace

// The steps of an operation come in operand order; And, Or and the
// consequence of an Implication are guarded by a jump to the operation's end.
class ProgramWriter
{
public:
    ProgramWriter(Program& program, ExprBuilder::BuildParams& params)
        : m_program(program)
        , m_params(params)
    {
    }

    void build(const std::shared_ptr<base::Formula>& root)
    {
        if (m_params.publisher)
        {
            listenTo(*m_params.publisher);
        }
        enter(root);
        while (!m_pending.empty())
        {
            auto& top = m_pending.back();
            const auto& operands = top.operation->getOperands();
            if (top.next == operands.size())
            {
                finish();
                continue;
            }
            if (top.next > 0 && top.kind != Kind::CHAIN)
            {
                top.jumps.push_back(emit(top.kind == Kind::OR ? Program::Op::JUMP_IF_TRUE : Program::Op::JUMP_IF_FALSE));
            }
            if (!top.guards.empty())
            {
                top.operandStarts.push_back(size());
            }
            // enter may grow the stack: take the operand before.
            const auto operand = operands[top.next++];
            enter(operand);
        }
        link();
    }

private:
    std::uint32_t size() const { return static_cast<std::uint32_t>(m_program.m_steps.size()); }

    std::uint32_t emit(Program::Op op, std::uint32_t arg = 0, std::uint32_t end = 0)
    {
        const auto at = size();
        m_program.m_steps.push_back({nullptr, op, arg, end, {}});
        return at;
    }

    void enter(const std::shared_ptr<base::Formula>& formula)
    {
        if (!formula)
        {
            throw std::runtime_error("Expression is null");
        }
        const Key key {formula.get(), m_params.publisher.get()};
        if (const auto found = m_built.find(key); found != m_built.end())
        {
            const auto [start, end] = found->second;
            if (end - start == 1
                && (m_program.m_steps[start].op == Program::Op::TERM || m_program.m_steps[start].op == Program::Op::DIRECT))
            {
                m_program.m_steps.push_back(m_program.m_steps[start]);
            }
            else
            {
                emit(Program::Op::CALL, start, end);
            }
            return;
        }

        auto saved = m_params.publisher;
        if (const auto traced = m_params.traceables->find(formula->getName()); traced != m_params.traceables->end())
        {
            auto& tracer = (*m_params.tracers)[*traced];
            if (!tracer)
            {
                tracer = std::make_shared<Tracer>(m_program.m_hubs.front());
            }
            listenTo(*tracer);
            m_params.publisher = tracer;
        }

        const auto start = size();
        if (!formula->isOperation())
        {
            if (!formula->isTerm())
            {
                throw std::runtime_error("Unsupported expression type");
            }
            auto term = formula->getPtr<base::Term<base::TermFunction>>();
            const auto index = static_cast<std::uint32_t>(m_program.m_terms.size());
            m_program.m_terms.emplace_back(std::move(term), m_params.publisher);
            if (const auto* direct = m_program.m_terms.back().direct(); direct != nullptr)
            {
                m_program.m_steps[emit(Program::Op::DIRECT, index)].direct = direct;
            }
            else
            {
                emit(Program::Op::TERM, index);
            }
            m_params.publisher = std::move(saved);
            m_built.emplace(key, Range {start, start + 1});
            return;
        }

        std::shared_ptr<base::Operation> operation;
        Kind kind {};
        std::vector<std::vector<const base::TermGuard*>> guards;
        if (formula->isAnd())
        {
            operation = formula->getPtr<base::And>();
            kind = Kind::AND;
        }
        else if (formula->isChain() || formula->isBroadcast())
        {
            operation = formula->getPtr<base::Operation>();
            kind = Kind::CHAIN;
        }
        else if (formula->isOr())
        {
            operation = formula->getPtr<base::Or>();
            kind = Kind::OR;
            guards = dispatchGuards(*operation);
            if (!guards.empty())
            {
                // Filled in when its operands are built.
                emit(Program::Op::DISPATCH, static_cast<std::uint32_t>(m_program.m_dispatches.size()));
                m_program.m_dispatches.push_back({OperandIndex({}), {}, 0});
            }
        }
        else if (formula->isImplication())
        {
            operation = formula->getPtr<base::Implication>();
            kind = Kind::IMPLICATION;
            if (operation->getOperands().size() != 2)
            {
                throw std::runtime_error("Unsupported operation type");
            }
        }
        else
        {
            throw std::runtime_error("Unsupported operation type");
        }
        m_pending.push_back({std::move(operation), kind, 0, {}, std::move(saved), key, start, std::move(guards), {}});
    }

    // The guards of each operand, or nothing when too few operands have any.
    // Of an operand's alternatives, the one its siblings share least: what
    // tells it apart passes it over for more events.
    static std::vector<std::vector<const base::TermGuard*>> dispatchGuards(const base::Operation& operation)
    {
        std::vector<std::vector<Guards>> alternatives;
        std::map<GuardKey, std::size_t> shared;
        std::size_t guarded = 0;
        for (const auto& operand : operation.getOperands())
        {
            alternatives.push_back(alternativesOf(operand.get()));
            guarded += alternatives.back().empty() ? 0 : 1;
            std::set<GuardKey> own;
            for (const auto& guards : alternatives.back())
            {
                for (const auto* guard : guards)
                {
                    own.insert(keyOf(*guard));
                }
            }
            for (const auto& key : own)
            {
                ++shared[key];
            }
        }
        std::vector<Guards> guards;
        if (guarded < MIN_GUARDED)
        {
            return guards;
        }
        for (auto& own : alternatives)
        {
            const auto cost = [&shared](const Guards& alternative)
            {
                std::size_t sum = 0;
                for (const auto* guard : alternative)
                {
                    sum += shared[keyOf(*guard)];
                }
                return sum;
            };
            auto best = own.begin();
            for (auto it = own.begin(); it != own.end(); ++it)
            {
                if (cost(*it) < cost(*best))
                {
                    best = it;
                }
            }
            guards.push_back(best == own.end() ? Guards() : std::move(*best));
        }
        return guards;
    }

    // Once every jump is in place, each step's next ones: a jump or a flag
    // setting whose outcome the flag before it decides is passed over, but
    // not where some run of steps may end, a call's or a dispatched
    // operand's, as the loop must stop there.
    void link()
    {
        using Op = Program::Op;
        auto& steps = m_program.m_steps;
        const auto count = size();
        std::vector<bool> ends(count + 1, false);
        ends[count] = true;
        for (const auto& step : steps)
        {
            if (step.op == Op::CALL)
            {
                ends[step.end] = true;
            }
        }
        for (const auto& dispatch : m_program.m_dispatches)
        {
            for (const auto& operand : dispatch.operands)
            {
                ends[operand.end] = true;
            }
        }
        // Where a run that reaches each place with the flag false ([0]) or
        // true ([1]) goes on: found from the last place back, as jumps only go
        // forward, so that a long run of them is walked once, not once for
        // each of its places.
        std::vector<std::uint32_t> reach[2] {std::vector<std::uint32_t>(count + 1), std::vector<std::uint32_t>(count + 1)};
        for (auto at = count + 1; at-- > 0;)
        {
            for (const bool success : {false, true})
            {
                auto& to = reach[success ? 1 : 0];
                const auto* step = ends[at] ? nullptr : &steps[at];
                if (step != nullptr && step->op == Op::JUMP_IF_FALSE)
                {
                    to[at] = to[success ? at + 1 : step->arg];
                }
                else if (step != nullptr && step->op == Op::JUMP_IF_TRUE)
                {
                    to[at] = to[success ? step->arg : at + 1];
                }
                else if (step != nullptr && step->op == Op::SET_TRUE && success)
                {
                    to[at] = to[at + 1];
                }
                else
                {
                    to[at] = at;
                }
            }
        }
        const auto follow = [&reach](std::uint32_t at, bool success) { return reach[success ? 1 : 0][at]; };
        for (std::uint32_t at = 0; at < count; ++at)
        {
            auto& step = steps[at];
            switch (step.op)
            {
                case Op::JUMP_IF_FALSE: step.next[0] = follow(step.arg, false); step.next[1] = follow(at + 1, true); break;
                case Op::JUMP_IF_TRUE: step.next[0] = follow(at + 1, false); step.next[1] = follow(step.arg, true); break;
                case Op::SET_TRUE: step.next[0] = step.next[1] = follow(at + 1, true); break;
                default: step.next[0] = follow(at + 1, false); step.next[1] = follow(at + 1, true); break;
            }
        }
        for (auto& step : steps)
        {
            if (step.op == Op::JUMP_IF_FALSE || step.op == Op::JUMP_IF_TRUE)
            {
                step.op = Op::JUMP;
            }
        }
    }

    void listenTo(const Tracer& tracer)
    {
        auto& known = m_program.m_hubs;
        if (std::find(known.begin(), known.end(), tracer.hub()) == known.end())
        {
            known.push_back(tracer.hub());
        }
    }

    void finish()
    {
        auto done = std::move(m_pending.back());
        m_pending.pop_back();
        // Chain and Broadcast always succeed; an Implication whose consequence
        // ran had a condition that held.
        if (done.kind == Kind::CHAIN || done.kind == Kind::IMPLICATION)
        {
            emit(Program::Op::SET_TRUE);
        }
        const auto end = size();
        for (const auto jump : done.jumps)
        {
            m_program.m_steps[jump].arg = end;
        }
        if (!done.guards.empty())
        {
            // Each operand ends at the jump that follows it, the last at the end.
            std::vector<Program::Range> operands;
            for (std::size_t i = 0; i < done.operandStarts.size(); ++i)
            {
                operands.push_back({done.operandStarts[i], i < done.jumps.size() ? done.jumps[i] : end});
            }
            auto& dispatch = m_program.m_dispatches[m_program.m_steps[done.start].arg];
            dispatch.index = OperandIndex(done.guards);
            dispatch.operands = std::move(operands);
            dispatch.end = end;
        }
        m_params.publisher = std::move(done.savedPublisher);
        m_built.emplace(done.key, Range {done.start, end});
    }

    Program& m_program;
    ExprBuilder::BuildParams& m_params;
    std::vector<Pending> m_pending;
    std::unordered_map<Key, Range, KeyHash> m_built;
};

Program ExprBuilder::recBuild(const std::shared_ptr<base::Formula>& formula, BuildParams& params)
{
    PublisherRestore restore(params);
    Program program;
    ProgramWriter(program, params).build(formula);
    return program;
}
} // namespace bk::rx::detail
