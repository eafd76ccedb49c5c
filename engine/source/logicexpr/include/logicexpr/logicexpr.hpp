// The entry point of check expressions: parse the text, build the terms and return
// the predicate over events.
#pragma once
#include <memory>
#include <string_view>
#include <type_traits>

#include <logicexpr/evaluator.hpp>
#include <logicexpr/parser.hpp>
#include <parsec/parser.hpp>

namespace logicexpr
{
// Predicate over events for a check expression: terms read by termParser,
// turned into predicates by termBuilder, joined with AND, OR, NOT and
// parentheses. The term parser must read at least one byte when it succeeds.
template<typename Event, typename TermValue>
typename evaluator::Expression<Event>::FunctionType
buildDijstraEvaluator(std::string_view expression,
                      const std::type_identity_t<evaluator::TermBuilder<Event, TermValue>>& termBuilder,
                      const parsec::Parser<TermValue>& termParser)
{
    const auto parsed = parser::parse(expression, termParser);
    std::shared_ptr<const evaluator::Expression<Event>> tree =
        evaluator::buildExpression<Event, TermValue>(parsed, termBuilder);
    return evaluator::getDijstraEvaluator<Event>(tree);
}
} // namespace logicexpr
