#include "builders/stage/check.hpp"

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include <builder/parsers/helperParsers.hpp>
#include <logicexpr/logicexpr.hpp>

#include "builders/operationExpression.hpp"

namespace builder::builders
{
namespace
{
using Event = std::shared_ptr<json::Json>;

const TransformOp& functionOf(const base::FormulaPtr& formula)
{
    return formula->getPtr<TransformTerm>()->getFn();
}

// One term of an expression; `guard`, when given, receives what the term
// needs of an event, when that is known.
CheckTerm buildTerm(parsers::HelperToken& token, const BuildCtxPtr& buildCtx, std::shared_ptr<const base::TermGuard>* guard)
{
    const auto formula = buildOperationTerm(token.name, token.targetField, token.args, buildCtx, HelperType::FILTER);
    if (!formula->isAnd())
    {
        if (guard != nullptr)
        {
            *guard = formula->getGuard();
        }
        return [fn = functionOf(formula)](const Event& event) { return fn(event).success(); };
    }

    std::vector<TransformOp> functions;
    for (const auto& operand : formula->getPtr<base::And>()->getOperands())
    {
        if (!operand->isTerm())
        {
            throw std::runtime_error("Check stage: Only 1 level of AND is supported.");
        }
        functions.push_back(functionOf(operand));
    }
    return [functions = std::move(functions)](const Event& event)
    {
        for (const auto& fn : functions)
        {
            if (!fn(event).success())
            {
                return false;
            }
        }
        return true;
    };
}

// Whether the expression is one term alone, as the compiler reads it.
bool singleTerm(std::string_view expression)
{
    const auto tokens = logicexpr::parser::tokenize(expression, parsers::getTermParser(), 0);
    return tokens.success() && tokens.value().size() == 1 && tokens.value().front()->isTerm();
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
        for (const auto& item : *items)
        {
            operands.push_back(buildOperationExpression(item, buildCtx, HelperType::FILTER));
        }
        return base::And::create("stage.check", std::move(operands));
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
    std::shared_ptr<const base::TermGuard> guard;
    try
    {
        const auto replaced = buildCtx->definitions().replace(expression);
        evaluator = logicexpr::buildDijstraEvaluator<Event, parsers::HelperToken>(
            replaced,
            [&buildCtx, &guard](parsers::HelperToken& token) { return buildTerm(token, buildCtx, &guard); },
            parsers::getTermParser());
        // With more than one term the guard of the last one says nothing.
        if (guard && !singleTerm(replaced))
        {
            guard.reset();
        }
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(
            fmt::format("Stage 'check' failed to build expression '{}': {}", expression, e.what()));
    }

    const auto label = fmt::format("check: {}", expression);
    auto term = TransformTerm::create("stage.check",
                                 [evaluator = std::move(evaluator),
                                  success = fmt::format("[{}] -> Success", label),
                                  failure = fmt::format("[{}] -> Failure", label)](Event event)
                                 {
                                     const bool holds = evaluator(event);
                                     return base::result::Result<Event>(
                                         std::move(event), holds ? success : failure, holds);
                                 });
    term->setGuard(std::move(guard));
    return term;
}

std::function<CheckTerm(parsers::HelperToken&)> getTermBuilder(const BuildCtxPtr& buildCtx)
{
    return [buildCtx](parsers::HelperToken& token) { return buildTerm(token, buildCtx, nullptr); };
}
} // namespace builder::builders
