// Runs an expression as the backend does, for builder tests that compare outcomes.
#pragma once
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <base/expression.hpp>
#include <base/json.hpp>

#include "builders/types.hpp"

// Runs an expression on an event the way the execution backend does: And
// stops at the first failure, Or at the first success, Chain and Broadcast
// run every operand and succeed, an Implication runs its consequence only
// after its condition held and answers with the condition.
class Runner
{
public:
    explicit Runner(const char* event = "{}")
        : m_event(std::make_shared<json::Json>(event))
    {
    }

    bool operator()(const base::FormulaPtr& formula)
    {
        if (formula->isTerm())
        {
            const auto term = formula->getPtr<builder::builders::TransformTerm>();
            if (direct && term->getDirect())
            {
                ++directRuns;
                return term->getDirect()->run(*m_event, m_event);
            }
            base::result::Result<std::shared_ptr<json::Json>> result;
            try
            {
                result = term->getFn()(m_event);
            }
            catch (const std::exception&)
            {
                if (!failOnThrow)
                {
                    throw;
                }
                result = base::result::makeFailure(m_event);
            }
            if (result.trace())
            {
                traces.push_back(*result.trace());
            }
            m_event = result.popPayload();
            return result.success();
        }
        const auto& operands = formula->getPtr<base::Operation>()->getOperands();
        if (formula->isAnd() || formula->isOr())
        {
            const bool stopOn = formula->isOr();
            for (const auto& operand : operands)
            {
                if ((*this)(operand) == stopOn)
                {
                    return stopOn;
                }
            }
            return !stopOn;
        }
        if (formula->isImplication())
        {
            if (!(*this)(operands.at(0)))
            {
                return false;
            }
            (*this)(operands.at(1));
            return true;
        }
        for (const auto& operand : operands)
        {
            (*this)(operand);
        }
        return true;
    }

    const json::Json& event() const { return *m_event; }
    std::string str() const { return m_event->str(); }

    std::vector<std::string> traces;
    // As the backend: a term that throws fails, keeping the event as it left
    // it. Otherwise the throw passes on.
    bool failOnThrow = false;
    // Terms with a direct form run through it, as the backend runs them, and are counted.
    bool direct = false;
    int directRuns = 0;

private:
    std::shared_ptr<json::Json> m_event;
};

// Names of the operands of an operation, in order.
inline std::vector<std::string> operandNames(const base::FormulaPtr& formula)
{
    std::vector<std::string> names;
    for (const auto& operand : formula->getPtr<base::Operation>()->getOperands())
    {
        names.push_back(operand->getName());
    }
    return names;
}
