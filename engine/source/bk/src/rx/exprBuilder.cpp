#include "rx/exprBuilder.hpp"

#include <functional>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "termFailureLog.hpp"

namespace bk::rx::detail
{
TermRunner::TermRunner(base::TermFunction fn, std::shared_ptr<Tracer> tracer, std::string name)
    : m_fn(std::move(fn))
    , m_tracer(std::move(tracer))
    , m_name(std::move(name))
    , m_throwTrace(fmt::format("[{}] -> Failure: operation throw exception.", m_name))
{
}

void TermRunner::run(Item& item, std::shared_ptr<json::Json>& held) const
{
    // The event is handed over, not shared: no reference count changes on
    // every term.
    try
    {
        item = m_fn(std::move(item.payload()));
    }
    catch (const std::exception& e)
    {
        item.setPayload(held);
        failed(item, e.what());
    }
    catch (...)
    {
        item.setPayload(held);
        failed(item, "unknown exception");
    }
    if (item.payload() != held)
    {
        held = item.payload();
    }

    if (m_tracer && m_tracer->hasSubscribers())
    {
        static const std::string noTrace;
        const auto& text = item.trace() ? *item.trace() : noTrace;
        m_tracer->publish(
            text, item.success(), [&](std::string_view what) { logTermFailure(m_name, what, item.payload()); });
    }
}

// The event keeps whatever the function changed before it threw.
void TermRunner::failed(Item& item, std::string_view what) const
{
    logTermFailure(m_name, what, item.payload());
    item.setTrace(m_throwTrace);
    item.setStatus(false);
}

namespace
{
// Where a CALL goes back to, and where the caller's steps end.
struct Return
{
    std::uint32_t next;
    std::uint32_t end;
};

// Calls nest only as deep as shared nodes do; the stack is kept per thread
// so that a run allocates nothing once it has grown.
thread_local std::vector<Return> t_returns;

// Drops what a run pushed, also when a trace log throws out of it.
class ReturnsScope
{
public:
    ReturnsScope()
        : m_base(t_returns.size())
    {
    }
    ~ReturnsScope() { t_returns.resize(m_base); }
    ReturnsScope(const ReturnsScope&) = delete;
    ReturnsScope& operator=(const ReturnsScope&) = delete;

    bool outermost() const { return t_returns.size() == m_base; }

private:
    std::size_t m_base;
};
} // namespace

void Program::run(Item& item) const
{
    auto held = item.payload();
    ReturnsScope scope;
    std::uint32_t pc = 0;
    auto end = static_cast<std::uint32_t>(m_steps.size());
    for (;;)
    {
        if (pc == end)
        {
            if (scope.outermost())
            {
                return;
            }
            pc = t_returns.back().next;
            end = t_returns.back().end;
            t_returns.pop_back();
            continue;
        }
        const auto& step = m_steps[pc];
        switch (step.op)
        {
            case Op::TERM:
                m_terms[step.arg].run(item, held);
                ++pc;
                break;
            case Op::JUMP_IF_FALSE: pc = item.success() ? pc + 1 : step.arg; break;
            case Op::JUMP_IF_TRUE: pc = item.success() ? step.arg : pc + 1; break;
            case Op::SET_TRUE:
                item.setStatus(true);
                ++pc;
                break;
            case Op::CALL:
                t_returns.push_back({pc + 1, end});
                pc = step.arg;
                end = step.end;
                break;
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
};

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
            // enter may grow the stack: take the operand before.
            const auto operand = operands[top.next++];
            enter(operand);
        }
    }

private:
    std::uint32_t size() const { return static_cast<std::uint32_t>(m_program.m_steps.size()); }

    std::uint32_t emit(Program::Op op, std::uint32_t arg = 0, std::uint32_t end = 0)
    {
        const auto at = size();
        m_program.m_steps.push_back({op, arg, end});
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
            if (end - start == 1 && m_program.m_steps[start].op == Program::Op::TERM)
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
        if (const auto name = formula->getName(); m_params.traceables->contains(name))
        {
            auto& tracer = (*m_params.tracers)[name];
            if (!tracer)
            {
                tracer = std::make_shared<Tracer>();
            }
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
            m_program.m_terms.emplace_back(term->getFn(), m_params.publisher, term->getName());
            emit(Program::Op::TERM, index);
            m_params.publisher = std::move(saved);
            m_built.emplace(key, Range {start, start + 1});
            return;
        }

        std::shared_ptr<base::Operation> operation;
        Kind kind {};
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
        m_pending.push_back({std::move(operation), kind, 0, {}, std::move(saved), key, start});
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
