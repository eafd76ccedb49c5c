// Turns a parsed check expression into a tree of predicates and an evaluator that runs
// it with an explicit stack, for the asset compiler's checks.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <logicexpr/details/tree.hpp>
#include <logicexpr/parser.hpp>
#include <logicexpr/token.hpp>

namespace logicexpr::evaluator
{
// Compiles a parsed boolean expression into a callable predicate in two passes. buildExpression
// copies the parser tree into nodes that hold predicates instead of tokens, and
// getDijstraEvaluator lists those nodes as operator, right operand, left operand. Reading that
// list backwards gives left, right, operator, which a stack of booleans can answer directly: a OR
// b is stored as OR, b, a and run as a, b, OR. The finished predicate owns the list and not the
// tree, so the tree may be released once it is made.
enum class ExpressionType : std::int32_t
{
    TERM = 0,
    OR = 1,
    AND = 2,
    NOT = 3
};

// Node of the evaluator tree; children placed as in the parser tree.
template<typename Event>
class Expression
{
public:
    using FunctionType = std::function<bool(const Event&)>;

    ExpressionType type;
    FunctionType function;
    std::shared_ptr<Expression> first;
    std::shared_ptr<Expression> second;

    // The constructor is private, so a node starts out owned by a shared_ptr; std::make_shared
    // could not reach that constructor, hence the plain new.
    static std::shared_ptr<Expression> create(ExpressionType type, FunctionType function = nullptr)
    {
        return std::shared_ptr<Expression>(new Expression(type, std::move(function)));
    }

    // Runs before first and second are destroyed; leaving them to default destruction would
    // recurse once per level, and a deep chain could exhaust the call stack.
    ~Expression() { logicexpr::details::releaseChildren(*this); }

private:
    Expression(ExpressionType type, FunctionType function)
        : type(type)
        , function(std::move(function))
    {
    }
};

// Turns the parsed value of one term into its predicate.
template<typename Event, typename TermValue>
using TermBuilder = std::function<typename Expression<Event>::FunctionType(TermValue&)>;

// Walks the parser tree node, first operand, second operand (so terms are
// built from the last of the text to the first) with an explicit stack.
template<typename Event, typename TermValue>
std::shared_ptr<Expression<Event>> buildExpression(const std::shared_ptr<parser::Expression>& root,
                                                   const TermBuilder<Event, TermValue>& termBuilder)
{
    using Node = Expression<Event>;
    std::shared_ptr<Node> result;
    // Each entry pairs a source node with the place its copy goes. Slots are addresses inside heap
    // nodes or of result, so they stay valid while this vector grows.
    std::vector<std::pair<const parser::Expression*, std::shared_ptr<Node>*>> pending {{root.get(), &result}};
    while (!pending.empty())
    {
        auto [source, slot] = pending.back();
        pending.pop_back();
        if (source == nullptr)
        {
            throw std::logic_error("Engine logic expression parser: Got unbalanced expression.");
        }
        const auto& token = source->token;

        if (token->isTerm())
        {
            // getPtr throws if the parser stored another value type than TermValue. The builder
            // gets the token's own value by non-const reference, so it may alter the parsed tree.
            auto term = token->template getPtr<parser::TermToken<TermValue>>();
            *slot = Node::create(ExpressionType::TERM, termBuilder(term->value()));
            continue;
        }

        if (token->isNot())
        {
            *slot = Node::create(ExpressionType::NOT);
        }
        else if (token->isOr())
        {
            *slot = Node::create(ExpressionType::OR);
        }
        else if (token->isAnd())
        {
            *slot = Node::create(ExpressionType::AND);
        }
        else
        {
            throw std::runtime_error("Engine logic expression: Unexpected token type of token '" + token->text()
                                     + "'");
        }

        auto& node = **slot;
        if (!token->isNot())
        {
            // Pushed first so it is popped last: the right-hand operand in first is finished
            // before the left-hand one is begun.
            pending.emplace_back(source->second.get(), &node.second);
        }
        pending.emplace_back(source->first.get(), &node.first);
    }
    return result;
}

// Flattens the tree once into an instruction list and answers each event with
// one pass over it. Every term runs, in text order; nothing short-circuits.
template<typename Event>
typename Expression<Event>::FunctionType getDijstraEvaluator(const std::shared_ptr<const Expression<Event>>& root)
{
    using Function = typename Expression<Event>::FunctionType;
    struct Instruction
    {
        ExpressionType type;
        Function function;
    };

    auto program = std::make_shared<std::vector<Instruction>>();
    std::vector<const Expression<Event>*> pending {root.get()};
    while (!pending.empty())
    {
        const auto* node = pending.back();
        pending.pop_back();
        // An unknown type counts as neither unary nor binary, so it enters the list without
        // children and fails when the predicate runs.
        const bool unary = node->type == ExpressionType::NOT;
        const bool binary = node->type == ExpressionType::AND || node->type == ExpressionType::OR;
        if ((unary || binary) && (!node->first || (binary && !node->second)))
        {
            throw std::logic_error("Engine logic expression evaluator got an operator without operands.");
        }
        program->push_back({node->type, node->type == ExpressionType::TERM ? node->function : nullptr});
        if (binary)
        {
            pending.push_back(node->second.get());
        }
        if (unary || binary)
        {
            pending.push_back(node->first.get());
        }
    }

    // Deepest the boolean stack gets, so a call needs no growth of it.
    std::size_t depth = 0;
    std::size_t maxDepth = 0;
    for (auto it = program->rbegin(); it != program->rend(); ++it)
    {
        if (it->type == ExpressionType::TERM)
        {
            // a OR (b OR c) reaches 3 because three answers wait at once, while a OR b OR c
            // reaches 2 because the first pair is already joined.
            maxDepth = std::max(maxDepth, ++depth);
        }
        else if (it->type != ExpressionType::NOT && depth > 0)
        {
            // Two answers become one. The depth check above keeps an unknown type from wrapping
            // the unsigned counter.
            --depth;
        }
    }

    auto run = [](const std::vector<Instruction>& instructions, const Event& event, bool* stack)
    {
        // A lone term sets no operator result, so the loop below would return false whatever it
        // answered.
        if (instructions.size() == 1 && instructions.front().type == ExpressionType::TERM)
        {
            return instructions.front().function(event);
        }

        std::size_t top = 0;
        bool result = false;
        for (auto it = instructions.rbegin(); it != instructions.rend(); ++it)
        {
            switch (it->type)
            {
                case ExpressionType::TERM: stack[top++] = it->function(event); break;
                case ExpressionType::OR:
                    --top;
                    // Both answers are already on the stack, so the || here can skip a read but
                    // not a term.
                    result = stack[top - 1] = stack[top] || stack[top - 1];
                    break;
                case ExpressionType::AND:
                    --top;
                    result = stack[top - 1] = stack[top] && stack[top - 1];
                    break;
                case ExpressionType::NOT: result = stack[top - 1] = !stack[top - 1]; break;
                default: throw std::runtime_error("Engine logic expression evaluator got unknown operator type.");
            }
        }
        return result;
    };

    constexpr std::size_t INLINE_DEPTH = 64;
    // Copies of the predicate share one constant list, while the stack belongs to a single call.
    return [program = std::shared_ptr<const std::vector<Instruction>>(std::move(program)), maxDepth, run](
               const Event& event)
    {
        if (maxDepth <= INLINE_DEPTH)
        {
            // Left uninitialized: each slot is written by a term before an operator reads it.
            std::array<bool, INLINE_DEPTH> stack;
            return run(*program, event, stack.data());
        }
        const auto stack = std::make_unique<bool[]>(maxDepth);
        return run(*program, event, stack.get());
    };
}
} // namespace logicexpr::evaluator
