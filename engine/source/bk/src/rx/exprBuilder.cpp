#include "rx/exprBuilder.hpp"

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "termFailureLog.hpp"

namespace bk::rx::detail
{
namespace
{
using Children = std::vector<NodePtr>;

// Runs the term's function on the item, turning any throw into a failure, and
// publishes the outcome to the tracer of the nearest traced node.
class TermNode final : public Node
{
public:
    TermNode(base::TermFunction fn, std::shared_ptr<Tracer> tracer, std::string name)
        : m_fn(std::move(fn))
        , m_tracer(std::move(tracer))
        , m_name(std::move(name))
        , m_throwTrace(fmt::format("[{}] -> Failure: operation throw exception.", m_name))
    {
    }

    void run(Item& item) const override
    {
        try
        {
            item = m_fn(item.payload());
        }
        catch (const std::exception& e)
        {
            failed(item, e.what());
        }
        catch (...)
        {
            failed(item, "unknown exception");
        }

        if (m_tracer && m_tracer->hasSubscribers())
        {
            static const std::string noTrace;
            const auto& text = item.trace() ? *item.trace() : noTrace;
            m_tracer->publish(text,
                              item.success(),
                              [&](std::string_view what) { logTermFailure(m_name, what, item.payload()); });
        }
    }

private:
    // The event keeps whatever the function changed before it threw.
    void failed(Item& item, std::string_view what) const
    {
        logTermFailure(m_name, what, item.payload());
        item.setTrace(m_throwTrace);
        item.setStatus(false);
    }

    base::TermFunction m_fn;
    std::shared_ptr<Tracer> m_tracer;
    std::string m_name;
    std::string m_throwTrace;
};

// Children in order while each succeeds; the flag of the last one that ran.
class AndNode final : public Node
{
public:
    explicit AndNode(Children children)
        : m_children(std::move(children))
    {
    }

    void run(Item& item) const override
    {
        for (const auto& child : m_children)
        {
            child->run(item);
            if (!item.success())
            {
                return;
            }
        }
    }

private:
    Children m_children;
};

// Children in order until one succeeds; the flag of the last one that ran.
class OrNode final : public Node
{
public:
    explicit OrNode(Children children)
        : m_children(std::move(children))
    {
    }

    void run(Item& item) const override
    {
        for (const auto& child : m_children)
        {
            child->run(item);
            if (item.success())
            {
                return;
            }
        }
    }

private:
    Children m_children;
};

// Every child, whatever each one leaves; always success.
class ChainNode final : public Node
{
public:
    explicit ChainNode(Children children)
        : m_children(std::move(children))
    {
    }

    void run(Item& item) const override
    {
        for (const auto& child : m_children)
        {
            child->run(item);
        }
        item.setStatus(true);
    }

private:
    Children m_children;
};

// The consequence only after a successful condition; the condition's flag.
class ImplicationNode final : public Node
{
public:
    ImplicationNode(NodePtr condition, NodePtr consequence)
        : m_condition(std::move(condition))
        , m_consequence(std::move(consequence))
    {
    }

    void run(Item& item) const override
    {
        m_condition->run(item);
        const auto holds = item.success();
        if (holds)
        {
            m_consequence->run(item);
        }
        item.setStatus(holds);
    }

private:
    NodePtr m_condition;
    NodePtr m_consequence;
};

Children buildOperands(const std::shared_ptr<base::Operation>& operation, ExprBuilder::BuildParams& params)
{
    Children children;
    children.reserve(operation->getOperands().size());
    for (const auto& operand : operation->getOperands())
    {
        children.push_back(ExprBuilder::recBuild(operand, params));
    }
    return children;
}

NodePtr buildNode(const std::shared_ptr<base::Formula>& formula, ExprBuilder::BuildParams& params)
{
    if (!formula->isOperation())
    {
        if (!formula->isTerm())
        {
            throw std::runtime_error("Unsupported expression type");
        }
        auto term = formula->getPtr<base::Term<base::TermFunction>>();
        return std::make_shared<TermNode>(term->getFn(), params.publisher, term->getName());
    }
    if (formula->isAnd())
    {
        return std::make_shared<AndNode>(buildOperands(formula->getPtr<base::And>(), params));
    }
    if (formula->isChain() || formula->isBroadcast())
    {
        return std::make_shared<ChainNode>(buildOperands(formula->getPtr<base::Operation>(), params));
    }
    if (formula->isOr())
    {
        return std::make_shared<OrNode>(buildOperands(formula->getPtr<base::Or>(), params));
    }
    if (formula->isImplication())
    {
        auto implication = formula->getPtr<base::Implication>();
        const auto& operands = implication->getOperands();
        if (operands.size() != 2)
        {
            throw std::runtime_error("Unsupported operation type");
        }
        auto condition = ExprBuilder::recBuild(operands[0], params);
        auto consequence = ExprBuilder::recBuild(operands[1], params);
        return std::make_shared<ImplicationNode>(std::move(condition), std::move(consequence));
    }
    throw std::runtime_error("Unsupported operation type");
}

// Puts the publisher back on every exit of one level.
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

NodePtr ExprBuilder::recBuild(const std::shared_ptr<base::Formula>& formula, BuildParams& params)
{
    if (!formula)
    {
        throw std::runtime_error("Expression is null");
    }

    const auto key = std::make_pair(formula.get(), static_cast<const Tracer*>(params.publisher.get()));
    if (const auto found = params.built.find(key); found != params.built.end())
    {
        return found->second;
    }

    PublisherRestore restore(params);
    if (const auto name = formula->getName(); params.traceables->contains(name))
    {
        auto& tracer = (*params.tracers)[name];
        if (!tracer)
        {
            tracer = std::make_shared<Tracer>();
        }
        params.publisher = tracer;
    }

    auto node = buildNode(formula, params);
    params.built.emplace(key, node);
    return node;
}
} // namespace bk::rx::detail
