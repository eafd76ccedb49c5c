// The check stage: filter lists and logic expressions, their terms and dispatch guards.
#include "builders/stage/check.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include <builder/parsers/helperParsers.hpp>
#include <logicexpr/logicexpr.hpp>

#include "builders/directTerm.hpp"
#include "builders/operationExpression.hpp"

namespace builder::builders
{
namespace
{
// The term's outcome on the event: through its direct form where it has one.
CheckTerm predicateOf(const base::FormulaPtr& formula)
{
    const auto term = formula->getPtr<TransformTerm>();
    if (auto direct = term->getDirect())
    {
        return [direct = std::move(direct)](const CheckEvent& checked) { return direct->run(checked.event, checked.shared); };
    }
    return [fn = term->getFn()](const CheckEvent& checked)
    { return fn(std::const_pointer_cast<json::Json>(checked.shared)).success(); };
}

// One term of an expression; `guard`, when given, receives what the term
// needs of an event, when that is known, and `direct` its direct form, when
// it is one term that has one.
CheckTerm buildTerm(parsers::HelperToken& token,
                    const BuildCtxPtr& buildCtx,
                    std::shared_ptr<const base::TermGuard>* guard,
                    std::shared_ptr<const base::DirectTerm>* direct = nullptr)
{
    const auto formula = buildOperationTerm(token.name, token.targetField, token.args, buildCtx, HelperType::FILTER);
    if (!formula->isAnd())
    {
        if (guard != nullptr)
        {
            *guard = formula->getGuard();
        }
        if (direct != nullptr)
        {
            *direct = formula->getPtr<TransformTerm>()->getDirect();
        }
        return predicateOf(formula);
    }

    std::vector<CheckTerm> predicates;
    for (const auto& operand : formula->getPtr<base::And>()->getOperands())
    {
        if (!operand->isTerm())
        {
            throw std::runtime_error("Check stage: Only 1 level of AND is supported.");
        }
        predicates.push_back(predicateOf(operand));
    }
    return [predicates = std::move(predicates)](const CheckEvent& checked)
    {
        for (const auto& predicate : predicates)
        {
            if (!predicate(checked))
            {
                return false;
            }
        }
        return true;
    };
}

// The terms the expression cannot hold without, in text order: the root
// term, or every term joined to the root by AND alone.
std::vector<const parsers::HelperToken*> conjuncts(const std::shared_ptr<logicexpr::parser::Expression>& root)
{
    std::vector<const parsers::HelperToken*> terms;
    std::vector<const logicexpr::parser::Expression*> pending {root.get()};
    while (!pending.empty())
    {
        const auto* node = pending.back();
        pending.pop_back();
        if (node == nullptr)
        {
            continue;
        }
        if (node->token->isTerm())
        {
            terms.push_back(&node->token->getPtr<logicexpr::parser::TermToken<parsers::HelperToken>>()->value());
        }
        else if (node->token->isAnd())
        {
            // The left-hand operand is held second.
            pending.push_back(node->first.get());
            pending.push_back(node->second.get());
        }
    }
    return terms;
}
} // namespace

base::FormulaPtr checkStageBuilder(const json::Json& definition, const BuildCtxPtr& buildCtx)
{
    if (const auto items = definition.getArray())
    {
        if (items->empty())
        {
            throw std::runtime_error("Stage check cannot be empty");
        }
        std::vector<base::FormulaPtr> operands;
        operands.reserve(items->size());
        std::shared_ptr<const base::TermGuard> guard;
        for (const auto& item : *items)
        {
            operands.push_back(buildOperationExpression(item, buildCtx, HelperType::FILTER));
            if (!guard)
            {
                guard = operands.back()->getGuard();
            }
        }
        // Filters change nothing, and the check cannot hold without any of them.
        auto check = base::And::create("stage.check", std::move(operands));
        check->setGuard(std::move(guard));
        return check;
    }
    if (const auto expression = definition.getString())
    {
        return checkExpressionBuilder(*expression, buildCtx);
    }
    throw std::runtime_error(
        fmt::format("Stage '{}' expects an array or string but got '{}'", "check", definition.typeName()));
}

base::FormulaPtr checkExpressionBuilder(const std::string& expression, const BuildCtxPtr& buildCtx)
{
    CheckTerm evaluator;
    std::shared_ptr<const base::DirectTerm> lone;
    std::shared_ptr<const base::TermGuard> guard;
    try
    {
        const auto replaced = buildCtx->definitions().replace(expression);
        // Made once: a tree of closures that a parse leaves as it was.
        static const auto termParser = parsers::getTermParser();
        const auto parsed = logicexpr::parser::parse(replaced, termParser);
        // The expression cannot hold without any of these: it needs the guard
        // of one. Every term still runs whenever the check does.
        const auto needed = conjuncts(parsed);
        std::unordered_map<const parsers::HelperToken*, std::shared_ptr<const base::TermGuard>> guards;
        std::shared_ptr<const base::DirectTerm> direct;
        const auto tree = logicexpr::evaluator::buildExpression<CheckEvent, parsers::HelperToken>(
            parsed,
            [&](parsers::HelperToken& token)
            {
                const bool wanted = std::find(needed.begin(), needed.end(), &token) != needed.end();
                return buildTerm(token, buildCtx, wanted ? &guards[&token] : nullptr, &direct);
            });
        // A lone term is called as it is, not through the evaluator; through
        // its direct form where it has one.
        if (tree->type == logicexpr::evaluator::ExpressionType::TERM)
        {
            evaluator = tree->function;
            lone = std::move(direct);
        }
        else
        {
            evaluator = logicexpr::evaluator::getDijstraEvaluator<CheckEvent>(tree);
        }
        for (const auto* term : needed)
        {
            if (const auto found = guards.find(term); found != guards.end() && found->second)
            {
                guard = found->second;
                break;
            }
        }
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(
            fmt::format("Stage 'check' failed to build expression '{}': {}", expression, e.what()));
    }

    const auto label = fmt::format("check: {}", expression);
    // The trace is copied for every event only where someone may read it.
    const auto make = [&](auto run)
    {
        return directTerm(
            "stage.check",
            buildCtx->isTraceable(),
            std::move(run),
            [success = fmt::format("[{}] -> Success", label), failure = fmt::format("[{}] -> Failure", label)](
                bool holds) -> const std::string& { return holds ? success : failure; });
    };
    std::shared_ptr<TransformTerm> term;
    if (lone && !buildCtx->isTraceable())
    {
        // A lone term's direct form is the stage's own: no call between.
        term = directTerm("stage.check", std::move(lone));
    }
    else if (lone)
    {
        term = make([lone = std::move(lone)](json::Json& event, const std::shared_ptr<const json::Json>& shared)
                    { return lone->run(event, shared); });
    }
    else
    {
        term = make([evaluator = std::move(evaluator)](json::Json& event, const std::shared_ptr<const json::Json>& shared)
                    { return evaluator(CheckEvent {event, shared}); });
    }
    term->setGuard(std::move(guard));
    return term;
}

std::function<CheckTerm(parsers::HelperToken&)> getTermBuilder(const BuildCtxPtr& buildCtx)
{
    return [buildCtx](parsers::HelperToken& token) { return buildTerm(token, buildCtx, nullptr); };
}
} // namespace builder::builders
