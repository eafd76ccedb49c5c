// The comparison filters: numbers compared across int, uint and double, strings byte-wise,
// with literal or field arguments.
#include "builders/helpers/comparison.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "builders/helpers/common.hpp"
#include "builders/helpers/filterCommon.hpp"

namespace builder::builders::opfilter
{
namespace
{
using base::result::Result;

// Signed when it fits, unsigned when only that fits, else double.
using Number = std::variant<std::int64_t, std::uint64_t, double>;

// Builds filters that compare a target field with one operand, either a literal fixed at build
// time or another field read from each event. The builders check the operand's type, pick a
// predicate for the operator and return an operation owning all it needs. Numbers pass through
// numberOf and compare, so the way they are stored does not decide the result; strings are
// compared as views of their bytes. A target or referenced field that is missing or of the wrong
// type makes the filter fail whatever the operator, inequality included. Untraced string
// comparisons return a DirectFilter giving a plain bool.
std::optional<Number> numberOf(const rapidjson::Value* value)
{
    if (value == nullptr || !value->IsNumber())
    {
        return std::nullopt;
    }
    // The order of the tests matters: 5 becomes signed, 9223372036854775808 fits only unsigned,
    // and 5.0 goes on to double.
    if (value->IsInt64())
    {
        return value->GetInt64();
    }
    if (value->IsUint64())
    {
        return value->GetUint64();
    }
    return value->GetDouble();
}

// Uses only the less-than operator, so anything unordered would come out as 0; compare removes NaN
// before calling it.
template <typename T>
int order(T left, T right)
{
    return left < right ? -1 : (right < left ? 1 : 0);
}

double asDouble(const Number& number)
{
    return std::visit([](auto value) { return static_cast<double>(value); }, number);
}

// -1, 0 or 1; empty when a NaN makes the pair unordered.
std::optional<int> compare(const Number& left, const Number& right)
{
    // One double is enough to compare both sides as doubles, so the integer 3 equals 3.0 and is
    // below 3.5.
    if (std::holds_alternative<double>(left) || std::holds_alternative<double>(right))
    {
        const double a = asDouble(left);
        const double b = asDouble(right);
        if (std::isnan(a) || std::isnan(b))
        {
            return std::nullopt;
        }
        return order(a, b);
    }
    // From here on both sides are integers and are compared without going through double, which
    // keeps large values exact.
    if (const auto* a = std::get_if<std::int64_t>(&left))
    {
        if (const auto* b = std::get_if<std::int64_t>(&right))
        {
            return order(*a, *b);
        }
        const auto b = std::get<std::uint64_t>(right);
        // The sign is tested before the cast, because -1 cast to unsigned would become
        // 18446744073709551615 and rank above every other value.
        return *a < 0 ? -1 : order(static_cast<std::uint64_t>(*a), b);
    }
    const auto a = std::get<std::uint64_t>(left);
    if (const auto* b = std::get_if<std::int64_t>(&right))
    {
        // Mirror of the case above: any unsigned value is greater than a negative one, and
        // otherwise the cast keeps the value.
        return *b < 0 ? 1 : order(a, static_cast<std::uint64_t>(*b));
    }
    return order(a, std::get<std::uint64_t>(right));
}

using NumberPredicate = bool (*)(std::optional<int>);
using StringPredicate = bool (*)(std::string_view, std::string_view);

// Turns the operator into a function pointer once, at build time, so the choice is not repeated
// for each event. Operators meant for strings, such as ST and CN, end in the throw and so refuse
// the build.
NumberPredicate numberPredicate(Operator op)
{
    switch (op)
    {
        case Operator::EQ: return [](std::optional<int> r) { return r && *r == 0; };
        // The one predicate that accepts an unordered pair: a NaN is not equal to anything.
        case Operator::NE: return [](std::optional<int> r) { return !r || *r != 0; };
        case Operator::GT: return [](std::optional<int> r) { return r && *r > 0; };
        case Operator::GE: return [](std::optional<int> r) { return r && *r >= 0; };
        case Operator::LT: return [](std::optional<int> r) { return r && *r < 0; };
        case Operator::LE: return [](std::optional<int> r) { return r && *r <= 0; };
        default: throw std::runtime_error(fmt::format("Comparison helper: Operator '{}' not supported", static_cast<int>(op)));
    }
}

StringPredicate stringPredicate(Operator op)
{
    // string_view compares bytes as unsigned characters.
    switch (op)
    {
        // The ordering operators go byte by byte, so "10" is less than "9" and "Z" is less than
        // "a".
        case Operator::EQ: return [](std::string_view a, std::string_view b) { return a == b; };
        case Operator::NE: return [](std::string_view a, std::string_view b) { return a != b; };
        case Operator::GT: return [](std::string_view a, std::string_view b) { return a > b; };
        case Operator::GE: return [](std::string_view a, std::string_view b) { return a >= b; };
        case Operator::LT: return [](std::string_view a, std::string_view b) { return a < b; };
        case Operator::LE: return [](std::string_view a, std::string_view b) { return a <= b; };
        case Operator::ST: return [](std::string_view a, std::string_view b) { return a.starts_with(b); };
        // find returns 0 for an empty operand, so without the extra test an empty string read from
        // a reference would count as contained in every target.
        case Operator::CN:
            return [](std::string_view a, std::string_view b)
            { return !b.empty() && a.find(b) != std::string_view::npos; };
    }
    // Reached by any operator the switch does not list; the call happens at build time, so the
    // filter is never created.
    throw std::runtime_error(fmt::format("Comparison helper: Operator '{}' not supported", static_cast<int>(op)));
}

// The referenced field's pointer, once the schema, where it knows the field,
// gives it the wanted JSON type.
rapidjson::Pointer typedReference(const Reference& field,
                                  const IBuildCtx& buildCtx,
                                  json::Json::Type wanted,
                                  const std::string& prefix)
{
    // A field unknown to the schema is accepted here, and its type is then found out from each
    // event.
    if (const auto type = detail::schemaJsonType(buildCtx.validator(), field.dotPath()); type && *type != wanted)
    {
        throw std::runtime_error(prefix
                                 + fmt::format("Expected a reference of type '{}' but got reference '{}' of type '{}'",
                                               json::typeToString(wanted),
                                               field.dotPath(),
                                               json::typeToString(*type)));
    }
    return pointerOf(field);
}

// What a comparison found of an event: it held, or why not.
enum class Compared
{
    HOLDS,
    // Also covers a target that is present but not a string.
    NO_TARGET,
    // Also covers a referenced field that is present but not a string.
    NO_REFERENCE,
    NOT_HELD
};

// A string target compared with a literal or the string of another field.
struct StringComparison
{
    FieldPointer pointer;
    // Exactly one of literal and reference must be set: the call operator dereferences reference
    // without a test whenever literal is empty.
    std::optional<std::string> literal;
    std::optional<rapidjson::Pointer> reference;
    StringPredicate predicate;

    Compared operator()(const json::Json& event) const
    {
        const auto [status, target] = event.readStringView(pointer);
        if (status != json::Json::Found)
        {
            return Compared::NO_TARGET;
        }
        // A view into either the literal or the event, so it must not be kept beyond this call.
        std::string_view operand;
        if (literal)
        {
            operand = *literal;
        }
        else
        {
            // Read only after the target was found, so when both fields are missing the target is
            // the one reported.
            const auto read = event.readStringView(*reference);
            if (read.first != json::Json::Found)
            {
                return Compared::NO_REFERENCE;
            }
            operand = read.second;
        }
        return predicate(target, operand) ? Compared::HOLDS : Compared::NOT_HELD;
    }
};

// The texts every comparison of the two families uses.
struct ComparisonTexts
{
    std::string success;
    std::string notFound;
    std::string referenceNotFound;
    std::string isFalse;
};

// With trace false all four texts are empty strings, and nothing is formatted.
ComparisonTexts comparisonTexts(bool trace, const std::string& name, const std::string& targetPointer)
{
    return {detail::traceText(trace, "[{}] -> Success", name),
            detail::traceText(trace, "[{}] -> Failure: Target field '{}' not found", name, targetPointer),
            detail::traceText(trace, "[{}] -> Failure: Reference not found", name),
            detail::traceText(trace, "[{}] -> Failure: Comparison is false", name)};
}
} // namespace

FilterOp opBuilderComparison(
    const Reference& targetField, const OpArgs& opArgs, Operator op, Type kind, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(opArgs, 1);
    // Both branches pass the target on as a JSON pointer path; a kind that matches neither case
    // falls through to the throw.
    switch (kind)
    {
        case Type::STRING: return getStringCmpFunction(targetField.jsonPath(), op, opArgs[0], buildCtx);
        case Type::NUMBER: return getNumberCmpFunction(targetField.jsonPath(), op, opArgs[0], buildCtx);
    }
    throw std::runtime_error(fmt::format("Comparison helper: Type '{}' not supported", static_cast<int>(kind)));
}

FilterOp getNumberCmpFunction(const std::string& targetField,
                              Operator op,
                              const std::shared_ptr<Argument>& arg,
                              const BuildCtxPtr& buildCtx)
{
    // Exactly one of these two is set below, and the operation relies on it.
    std::optional<Number> literal;
    std::optional<rapidjson::Pointer> reference;
    if (arg->isValue())
    {
        const auto value = std::static_pointer_cast<Value>(arg)->value();
        // numberOf copies the number out, so nothing points into value once this block ends.
        literal = numberOf(&rootOf(value));
        if (!literal)
        {
            throw std::runtime_error(fmt::format("Expected a number but got '{}'.", value.str()));
        }
    }
    else
    {
        reference = typedReference(*std::static_pointer_cast<Reference>(arg), *buildCtx, json::Json::Type::Number, "");
    }

    const bool trace = buildCtx->isTraceable();
    // The predicate is chosen while the captures are initialized, so an unsupported operator
    // throws here and not when an event arrives.
    return [trace,
            pointer = pointerOf(targetField),
            literal,
            reference = std::move(reference),
            texts = comparisonTexts(trace, buildCtx->context().opName, targetField),
            predicate = numberPredicate(op)](const Event& event) -> Result<bool>
    {
        // at gives a pointer that numberOf accepts as null, so a missing target and one that is
        // not a number end in the same failure.
        const auto target = numberOf(event->at(pointer));
        if (!target)
        {
            return detail::fail(false, trace, texts.notFound);
        }
        // The literal is tested first, which is what makes dereferencing reference valid in the
        // other branch.
        const auto operand = literal ? literal : numberOf(event->at(*reference));
        if (!operand)
        {
            return detail::fail(false, trace, texts.referenceNotFound);
        }
        // For target 7, operand 7.5 and operator LT, compare gives -1 and the predicate accepts
        // it.
        if (!predicate(compare(*target, *operand)))
        {
            return detail::fail(false, trace, texts.isFalse);
        }
        return detail::succeed(true, trace, texts.success);
    };
}

FilterOp getStringCmpFunction(const std::string& targetField,
                              Operator op,
                              const std::shared_ptr<Argument>& arg,
                              const BuildCtxPtr& buildCtx)
{
    const auto& name = buildCtx->context().opName;
    // Chosen before the argument is examined, so an unsupported operator is refused first.
    const auto predicate = stringPredicate(op);
    std::optional<std::string> literal;
    std::optional<rapidjson::Pointer> reference;
    if (arg->isValue())
    {
        literal = std::static_pointer_cast<Value>(arg)->value().getString();
        if (!literal)
        {
            throw std::runtime_error(fmt::format("{} function: Expected a string but got {}.", name, arg->text()));
        }
        // Every string starts with and contains the empty string, so such a check would say
        // nothing. An empty literal stays valid for the other operators, for example to test
        // whether a field equals "".
        if ((op == Operator::ST || op == Operator::CN) && literal->empty())
        {
            throw std::runtime_error(fmt::format("{} function: Expected a non-empty string but got an empty one", name));
        }
    }
    else
    {
        reference = typedReference(
            *std::static_pointer_cast<Reference>(arg), *buildCtx, json::Json::Type::String, name + " function: ");
    }

    // Needs a literal, since the text is captured by value, and an untraced build, since a plain
    // bool cannot carry a reason. The literal is moved only inside this branch, so it is still
    // intact for the general path below.
    if (!buildCtx->isTraceable() && literal && (op == Operator::EQ || op == Operator::NE || op == Operator::ST))
    {
        // (In)equality with a constant or its start, the most common checks:
        // the lengths first, then the bytes in line, with no call through the predicate.
        return DirectFilter(
            [pointer = pointerOf(targetField), text = std::move(*literal), op](const json::Json& event)
            {
                const auto [status, target] = event.readStringView(pointer);
                if (status != json::Json::Found)
                {
                    // A missing or non-string target fails for NE as well; it does not count as
                    // different.
                    return false;
                }
                // The length test comes first so that no byte is read past the end of target. With
                // text "abc" and target "abcd" this is true: ST holds, EQ fails because 4 is not
                // 3, and NE holds.
                const bool starts = target.size() >= text.size() && json::sameBytes(target.data(), text.data(), text.size());
                switch (op)
                {
                    case Operator::ST: return starts;
                    case Operator::EQ: return starts && target.size() == text.size();
                    // Only NE gets here, because the condition around this branch admits no other
                    // operator.
                    default: return !(starts && target.size() == text.size());
                }
            });
    }
    StringComparison comparison {pointerOf(targetField), std::move(literal), std::move(reference), predicate};
    if (!buildCtx->isTraceable())
    {
        // Without tracing the three reasons for failing need not be told apart, so everything but
        // HOLDS becomes false.
        return DirectFilter([comparison = std::move(comparison)](const json::Json& event)
                            { return comparison(event) == Compared::HOLDS; });
    }
    // Only tracing builds reach this point, so the texts are always formatted and attached with no
    // further test.
    return [comparison = std::move(comparison), texts = comparisonTexts(true, name, targetField)](
               const Event& event) -> Result<bool>
    {
        switch (comparison(*event))
        {
            case Compared::HOLDS: return base::result::makeSuccess(true, texts.success);
            case Compared::NO_TARGET: return base::result::makeFailure(false, texts.notFound);
            case Compared::NO_REFERENCE: return base::result::makeFailure(false, texts.referenceNotFound);
            // Leaves the switch for the shared return below it, which also gives the compiler a
            // return on every path.
            case Compared::NOT_HELD: break;
        }
        return base::result::makeFailure(false, texts.isFalse);
    };
}

FilterOp opBuilderHelperEndsWith(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(opArgs, 1);
    const auto& name = buildCtx->context().opName;
    std::optional<std::string> literal;
    std::optional<rapidjson::Pointer> reference;
    if (opArgs[0]->isValue())
    {
        literal = detail::asValue(opArgs, 0)->value().getString();
        if (!literal)
        {
            throw std::runtime_error(fmt::format(
                "{} function: Expected string value for parameter 1 but got '{}'", name, opArgs[0]->text()));
        }
        // An empty suffix would match every string, so it is refused while building.
        if (literal->empty())
        {
            throw std::runtime_error(fmt::format("{} function: Expected a non-empty string but got an empty one", name));
        }
    }
    else
    {
        const auto& field = *detail::asReference(opArgs, 0);
        const auto type = detail::schemaTypeToken(buildCtx->validator(), field.dotPath());
        // Tests the schema type itself, not the JSON type as typedReference does: of the fields
        // the schema knows, only keyword and text pass.
        if (type && type->type() != schemf::Type::KEYWORD && type->type() != schemf::Type::TEXT)
        {
            throw std::runtime_error(fmt::format("Reference '{}' is of type '{}' but expected 'keyword' or 'text'",
                                                 field.dotPath(),
                                                 schemf::typeToStr(type->type())));
        }
        reference = pointerOf(field);
    }

    const bool trace = buildCtx->isTraceable();
    // The texts are formatted while the captures are initialized, so name, a reference into the
    // build context, is not needed when events arrive.
    return [trace,
            pointer = pointerOf(targetField),
            literal = std::move(literal),
            reference = std::move(reference),
            success = detail::traceText(trace, "[{}] -> Success", name),
            notFound = detail::traceText(
                trace, "[{}] -> Failure: Target field '{}' not found or is not a string", name, targetField.dotPath()),
            referenceNotFound = detail::traceText(trace, "[{}] -> Failure: Reference not found or is not a string", name),
            noSuffix = detail::traceText(
                trace, "[{}] -> Failure: String does not end with '{}'", name, targetField.dotPath())](
               const Event& event) -> Result<bool>
    {
        const auto [status, target] = event->readStringView(pointer);
        if (status != json::Json::Found)
        {
            return detail::fail(false, trace, notFound);
        }
        std::string_view suffix;
        // One of literal and reference is set by the checks above, so reference can be
        // dereferenced when there is no literal.
        if (literal)
        {
            suffix = *literal;
        }
        else
        {
            const auto read = event->readStringView(*reference);
            if (read.first != json::Json::Found)
            {
                return detail::fail(false, trace, referenceNotFound);
            }
            suffix = read.second;
        }
        // A target shorter than the suffix simply does not match: "log" fails against ".log",
        // while "a.log" passes.
        if (!target.ends_with(suffix))
        {
            return detail::fail(false, trace, noSuffix);
        }
        return detail::succeed(true, trace, success);
    };
}
} // namespace builder::builders::opfilter
