// int_calculate and float_calculate: operands, the fold with overflow and division checks.
#include "builders/helpers/arithmetic.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include <base/jsonDotPath.hpp>
#include <schemf/type.hpp>

#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<const json::Json>;

// The limit counts the operator word too, so through getOpBuilderHelperCalc at most 149 operands
// reach the fixed array that calculation fills for each event.
constexpr std::size_t MAX_ARGS = 150;

// A literal, or a field read per event with the failure text naming it.
template <typename N>
struct Operand
{
    // Selects which members count: `constant` when false, `path` and `failure` when true. The
    // others are left zero or empty.
    bool isField;
    N constant;
    std::string path;
    std::string failure;
};

// Result of one step of the fold. Anything but OK ends the calculation, and the accumulator must
// not be used after it.
enum class Outcome
{
    OK,
    OVERFLOW,
    DIVISION_BY_ZERO
};

// Integer step. The builtins report overflow and still store the wrapped result, so the
// accumulator is already spoiled when OVERFLOW comes back.
Outcome apply(NumberOperator op, int64_t& accumulator, int64_t operand)
{
    bool overflow = false;
    switch (op)
    {
        case NumberOperator::SUM:
            overflow = __builtin_add_overflow(accumulator, operand, &accumulator);
            break;
        case NumberOperator::SUB:
            overflow = __builtin_sub_overflow(accumulator, operand, &accumulator);
            break;
        case NumberOperator::MUL:
            overflow = __builtin_mul_overflow(accumulator, operand, &accumulator);
            break;
        case NumberOperator::DIV:
            // Literal zero divisors are refused when the helper is built, but a field can still
            // turn out to be zero in an event, and integer division by zero is undefined.
            if (operand == 0)
            {
                return Outcome::DIVISION_BY_ZERO;
            }
            // The one quotient that does not fit: -2^63 / -1 is 2^63, one above the int64 maximum.
            // The division itself would be undefined, so it is caught beforehand.
            if (accumulator == std::numeric_limits<int64_t>::min() && operand == -1)
            {
                return Outcome::OVERFLOW;
            }
            // Integer division drops the fraction toward zero: 7 / 2 gives 3 and -7 / 2 gives -3.
            accumulator /= operand;
            break;
    }
    return overflow ? Outcome::OVERFLOW : Outcome::OK;
}

// Floating-point step. No operation traps here, so the outcome is judged afterwards from the
// accumulator.
Outcome apply(NumberOperator op, double& accumulator, double operand)
{
    switch (op)
    {
        case NumberOperator::SUM:
            accumulator += operand;
            break;
        case NumberOperator::SUB:
            accumulator -= operand;
            break;
        case NumberOperator::MUL:
            accumulator *= operand;
            break;
        case NumberOperator::DIV:
            // Without this test 1 / 0 would become infinity and be reported as an overflow.
            // Negative zero compares equal to 0 and is caught as well.
            if (operand == 0)
            {
                return Outcome::DIVISION_BY_ZERO;
            }
            accumulator /= operand;
            break;
    }
    // Infinity and NaN both count as overflow: 1e308 * 10 exceeds the double range and ends here.
    return std::isfinite(accumulator) ? Outcome::OK : Outcome::OVERFLOW;
}

// The unnamed pointer only selects the overload for the template's number type. Callers pass null
// and it is never read.
std::optional<int64_t> readField(const json::Json& event, const std::string& path, int64_t*)
{
    return event.getInt64(path);
}

// Takes an integer or a fractional number, so a field holding 3 is read as 3.0. Integers beyond
// 2^53 may be rounded by the conversion.
std::optional<double> readField(const json::Json& event, const std::string& path, double*)
{
    if (const auto integer = event.getInt64(path))
    {
        return static_cast<double>(*integer);
    }
    return event.getDouble(path);
}

// The empty path addresses the document's root: the result is a bare number, not an object with a
// member. The overload pair lets calculation write either number type.
void setNumber(json::Json& document, int64_t value)
{
    document.setInt64(value, "");
}

void setNumber(json::Json& document, double value)
{
    document.setDouble(value, "");
}

template <typename N>
MapOp calculation(NumberOperator op,
                  std::vector<Operand<N>> operands,
                  const BuildCtxPtr& buildCtx,
                  const char* overflowText)
{
    // The argument check in getOpBuilderHelperCalc allows the operator plus a single operand, so
    // "sum" with only 1 gets as far as this and is refused.
    if (operands.size() < 2)
    {
        throw std::runtime_error("Expected at least two operands");
    }
    const bool trace = buildCtx->isTraceable();
    // The name is only needed while building. The lambda captures finished texts, so it does not
    // depend on the build context when events arrive.
    const auto& opName = buildCtx->context().opName;
    return [trace,
            op,
            operands = std::move(operands),
            success = detail::traceText(trace, "[{}] -> Success", opName),
            overflow = detail::traceText(trace, overflowText, opName),
            divisionByZero = detail::traceText(trace, "\"{}\" function: Division by zero", opName)](
               const EventPtr& event) -> Result<json::Json>
    {
        // Every field is read before any arithmetic.
        std::array<N, MAX_ARGS> values {};
        for (std::size_t i = 0; i < operands.size(); ++i)
        {
            const auto& operand = operands[i];
            if (!operand.isField)
            {
                values[i] = operand.constant;
                continue;
            }
            const auto value = readField(*event, operand.path, static_cast<N*>(nullptr));
            if (!value)
            {
                // The first unreadable field in argument order decides the message. Since
                // arithmetic has not started, dividing by a zero field with a later field missing
                // reports the missing field, not the division.
                return detail::fail(json::Json {}, trace, operand.failure);
            }
            values[i] = *value;
        }
        // The first operand seeds the fold and the rest apply in order, which matters for sub and
        // div: 10, 3, 2 with sub gives 5, and 100, 5, 2 with div gives 10.
        N accumulator = values[0];
        for (std::size_t i = 1; i < operands.size(); ++i)
        {
            // Each step is checked, not just the end result. Summing the int64 maximum, 1 and -1
            // fails at the second operand although the full sum would fit.
            switch (apply(op, accumulator, values[i]))
            {
                case Outcome::OK:
                    break;
                case Outcome::OVERFLOW:
                    return detail::fail(json::Json {}, trace, overflow);
                case Outcome::DIVISION_BY_ZERO:
                    return detail::fail(json::Json {}, trace, divisionByZero);
            }
        }
        json::Json result;
        setNumber(result, accumulator);
        return detail::succeed(std::move(result), trace, success);
    };
}

// Reads the operator from the first argument, which has to be a literal string. The match is
// exact, so "SUM" is refused like an unknown word.
NumberOperator parseOperator(const OpArgs& args)
{
    utils::assertValue(args, 0);
    const auto word = detail::asValue(args, 0)->value();
    if (!word.isString())
    {
        throw std::runtime_error(fmt::format("Expected 'string' parameter but got type '{}'", word.typeName()));
    }
    const auto text = *word.getString();
    if (text == "sum")
    {
        return NumberOperator::SUM;
    }
    if (text == "sub")
    {
        return NumberOperator::SUB;
    }
    if (text == "mul")
    {
        return NumberOperator::MUL;
    }
    if (text == "div")
    {
        return NumberOperator::DIV;
    }
    throw std::runtime_error(fmt::format("Operation '{}' not supported", text));
}
} // namespace

// Splits the arguments: the first is the operator, the remainder the operands. The operand indexes
// used further on therefore start at 0 for the value that seeds the fold.
MapBuilder getOpBuilderHelperCalc(bool integer)
{
    return [integer](const OpArgs& args, const BuildCtxPtr& buildCtx) -> MapOp
    {
        utils::assertSize(args, 2, MAX_ARGS);
        const auto op = parseOperator(args);
        const OpArgs operands(args.begin() + 1, args.end());
        return integer ? opBuilderHelperIntTransformation(op, operands, buildCtx)
                       : opBuilderHelperFloatTransformation(op, operands, buildCtx);
    };
}

MapOp opBuilderHelperIntTransformation(NumberOperator op, const OpArgs& operands, const BuildCtxPtr& buildCtx)
{
    const auto& validator = buildCtx->validator();
    // Only the common prefix is formatted. The field's dotted path is appended for each operand
    // below, so every field gets its own message.
    const auto failure =
        detail::traceText(true, "[{}] -> Failure: Reference not found or not an integer: ", buildCtx->context().opName);
    std::vector<Operand<int64_t>> readers;
    for (std::size_t i = 0; i < operands.size(); ++i)
    {
        if (operands[i]->isValue())
        {
            const auto value = detail::asValue(operands, i)->value();
            if (!value.isInt64())
            {
                throw std::runtime_error(
                    fmt::format("Expected 'int64_t' parameter but got type '{}'", value.typeName()));
            }
            const auto constant = *value.getInt64();
            // Index 0 is the dividend and may be zero: 0 / 5 is valid, while a literal zero at any
            // later place could never succeed and fails the build.
            if (op == NumberOperator::DIV && i > 0 && constant == 0)
            {
                throw std::runtime_error("Division by zero is not allowed");
            }
            readers.push_back({false, constant, {}, {}});
            continue;
        }
        const auto& reference = *detail::asReference(operands, i);
        const DotPath path(reference.dotPath());
        // A field the schema does not know is accepted at build time. If an event then holds no
        // integer there, readField returns nothing and that event fails.
        if (validator.hasField(path))
        {
            const auto type = validator.getType(path);
            if (type != schemf::Type::SHORT && type != schemf::Type::INTEGER && type != schemf::Type::LONG)
            {
                throw std::runtime_error(
                    fmt::format("Expected 'INTEGER', 'SHORT' or 'LONG' reference but got reference '{}' of type '{}'",
                                reference.dotPath(),
                                schemf::typeToStr(type)));
            }
        }
        // The JSON path is used to read the event, the dotted path to name the field in the
        // message. The 0 is a placeholder, as a field's constant is not read.
        readers.push_back({true, 0, reference.jsonPath(), failure + reference.dotPath()});
    }
    return calculation(op, std::move(readers), buildCtx, "[{}] -> Failure: operation result in integer Overflown");
}

// Differs from the integer variant in what it takes: any literal readable as an integer or a
// double, and any field whose JSON type is Number instead of a list of schema types.
MapOp opBuilderHelperFloatTransformation(NumberOperator op, const OpArgs& operands, const BuildCtxPtr& buildCtx)
{
    const auto& validator = buildCtx->validator();
    const auto failure =
        detail::traceText(true, "[{}] -> Failure: Reference not found or not a number: ", buildCtx->context().opName);
    std::vector<Operand<double>> readers;
    for (std::size_t i = 0; i < operands.size(); ++i)
    {
        if (operands[i]->isValue())
        {
            const auto value = detail::asValue(operands, i)->value();
            std::optional<double> constant;
            // An integer literal is converted once here, so 2 and 2.0 act as the same operand.
            if (const auto integer = value.getInt64())
            {
                constant = static_cast<double>(*integer);
            }
            else
            {
                constant = value.getDouble();
            }
            // Empty when the literal is neither an integer nor a double, for example a string. It
            // has to be refused before the dereferences below.
            if (!constant)
            {
                throw std::runtime_error(
                    fmt::format("Expected 'number' parameter but got type '{}'", value.typeName()));
            }
            if (op == NumberOperator::DIV && i > 0 && *constant == 0)
            {
                throw std::runtime_error("Division by zero is not allowed");
            }
            readers.push_back({false, *constant, {}, {}});
            continue;
        }
        const auto& reference = *detail::asReference(operands, i);
        const DotPath path(reference.dotPath());
        if (validator.hasField(path) && validator.getJsonType(path) != json::Json::Type::Number)
        {
            throw std::runtime_error(fmt::format("Expected a number reference but got reference '{}' of type '{}'",
                                                 reference.dotPath(),
                                                 schemf::typeToStr(validator.getType(path))));
        }
        readers.push_back({true, 0, reference.jsonPath(), failure + reference.dotPath()});
    }
    return calculation(op, std::move(readers), buildCtx, "[{}] -> Failure: operation result in float Overflown");
}
} // namespace builder::builders
