// Builds a map or check entry: helper calls, literals and references, and objects and
// arrays one member or element at a time.
#include "builders/operationExpression.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include <builder/parsers/argParsers.hpp>
#include <builder/parsers/helperParsers.hpp>
#include <parsec/format.hpp>

#include "builders/directTerm.hpp"

namespace builder::builders
{
namespace
{
// This is the registry name under which buildOperationTerm looks up an entry that holds a bare
// value or a reference. Both names must be registered, or every such entry fails with "not found".
std::string literalHelper(HelperType type)
{
    switch (type)
    {
        case HelperType::MAP: return "map";
        case HelperType::FILTER: return "filter";
    }
    // Reached only by a value cast into HelperType. The switch has no default, so the compiler can
    // warn when an enumerator is added and not handled here.
    throw std::runtime_error("Invalid helper type");
}

rapidjson::Pointer parsed(const std::string& pointer)
{
    return json::makeJsonPointer(pointer.data(), pointer.size());
}

// Untraced, the result carries no text: nothing is copied per event.
base::FormulaPtr setObjectTerm(const std::string& pointer, bool traceable)
{
    return directTerm(
        "setObjectOp",
        traceable,
        [parsed = parsed(pointer)](json::Json& event, const std::shared_ptr<const json::Json>&)
        {
            // An object already at the target keeps its members, so the entry merges into it. A
            // missing value or a scalar becomes {}: with {"a": {"b": 1}}, an event holding "a": 5
            // loses the 5 before b is written.
            const auto* value = event.at(parsed);
            if (value == nullptr || !value->IsObject())
            {
                event.setObject(parsed);
            }
            return true;
        },
        [trace = fmt::format("[map.value[{}={{}}]] -> Success", pointer)](bool) -> const std::string& { return trace; });
}

// Counterpart of setObjectTerm, run after the members: when none of them wrote anything, the
// object made for them is removed again. An object that was already empty before the entry goes
// too.
base::FormulaPtr deleteEmptyObjectTerm(const std::string& pointer, bool traceable)
{
    return directTerm(
        "deleteEmptyObject",
        traceable,
        [parsed = parsed(pointer)](json::Json& event, const std::shared_ptr<const json::Json>&)
        {
            const auto* value = event.at(parsed);
            if (value != nullptr && value->IsObject() && value->ObjectEmpty())
            {
                event.erase(parsed);
            }
            return true;
        },
        [trace = fmt::format("[unmap.ifEmpty.value[{}]] -> Success", pointer)](bool) -> const std::string& { return trace; });
}

// Filters are joined by And, since a check holds only if each member does. Map operands are
// ordered steps on the same event, hence a Chain.
base::FormulaPtr group(HelperType type, std::string name, std::vector<base::FormulaPtr> operands)
{
    if (type == HelperType::FILTER)
    {
        return base::And::create(std::move(name), std::move(operands));
    }
    return base::Chain::create(std::move(name), std::move(operands));
}

// The helper call a text stands for: "name(args)", "$reference", "\$text" or "text".
void readText(const std::string& target, const std::string& text, HelperType type, std::string& name, OpArgs& args)
{
    // Made once: each is a tree of closures that a parse leaves as it was.
    static const auto nameParser = parsers::getHelperNameParser();
    static const auto callParser = parsers::getHelperParser(true);
    static const auto referenceParser = parsers::getHelperRefArgParser();
    // This parse only probes the text. A name directly followed by '(' makes a call; a name that
    // ends the text, or is followed by anything else, leaves it a reference or a literal.
    const auto helperName = nameParser(text, 0);
    if (helperName.success() && helperName.index() < text.size() && text[helperName.index()] == '(')
    {
        // Once the text has the shape of a call there is no way back to a literal: a bad argument
        // list stops the build instead of being written as text.
        auto call = callParser(text, 0);
        if (call.failure())
        {
            throw std::runtime_error(fmt::format(
                "Failed to parse helper definition '{}: {}'{}", target, text, parsec::formatError(text, call.trace(), false)));
        }
        auto token = call.popValue();
        name = std::move(token.name);
        args = std::move(token.args);
        return;
    }

    name = literalHelper(type);
    if (text.starts_with('$'))
    {
        auto reference = referenceParser(text, 0);
        if (reference.failure())
        {
            throw std::runtime_error(fmt::format("Failed to parse helper reference '{}: {}'{}",
                                                 target,
                                                 text,
                                                 parsec::formatError(text, reference.trace(), false)));
        }
        args.push_back(reference.popValue());
    }
    else if (text.size() >= 2 && text.starts_with("\\$"))
    {
        // Only the leading backslash is dropped, so "\$price" yields the literal "$price" and is
        // never read as a reference.
        args.push_back(std::make_shared<Value>(text.substr(1)));
    }
    else
    {
        // The text is kept unchanged, the empty string included.
        args.push_back(std::make_shared<Value>(text));
    }
}
} // namespace

// Recurses until it meets a scalar or a string, extending the dotted target at each level. {"a":
// {"b": [1, "$c"]}} gives the value 1 at a.b.0 and the reference c at a.b.1, each built by its own
// buildOperationTerm call.
base::FormulaPtr buildOperationExpression(const json::Json& definition, const BuildCtxPtr& buildCtx, HelperType type)
{
    if (!definition.isObject())
    {
        throw std::runtime_error(fmt::format("Expected 'object' type for operation definition, got '{}'",
                                             json::typeToString(definition.type())));
    }
    if (definition.size() != 1)
    {
        throw std::runtime_error(
            fmt::format("Expected operation definition to have 1 key, got '{}'", definition.size()));
    }
    // Held in a local because key and value are references into it and are used to the end of the
    // function.
    const auto members = definition.getObject().value();
    const auto& [key, value] = members.front();
    const Reference target(key);

    std::string name;
    OpArgs args;
    switch (value.type())
    {
        case json::Json::Type::Boolean:
        case json::Json::Type::Number:
        case json::Json::Type::Null:
            name = literalHelper(type);
            args.push_back(std::make_shared<Value>(std::make_shared<const json::Json>(json::Json::copyCompact(value))));
            break;
        case json::Json::Type::String: readText(key, value.getString().value(), type, name, args); break;
        case json::Json::Type::Array:
        {
            std::vector<base::FormulaPtr> operands;
            const auto elements = value.getArray().value();
            for (std::size_t i = 0; i < elements.size(); ++i)
            {
                // Elements are matched by position: in a check, element 0 is tested at index 0 of
                // the target, not searched for in the array. The wrapping gives the recursion the
                // one-key object it insists on.
                operands.push_back(buildOperationExpression(
                    json::Json::makeSingleMemberObject(fmt::format("{}.{}", key, i), elements[i]), buildCtx, type));
            }
            return group(type, fmt::format("{}: arrayExpression", key), std::move(operands));
        }
        case json::Json::Type::Object:
        {
            std::vector<base::FormulaPtr> operands;
            if (type == HelperType::MAP)
            {
                // Must stay the first operand, so that the members find an object at the target.
                // Filters skip it because they may not change the event.
                operands.push_back(setObjectTerm(target.jsonPath(), buildCtx->isTraceable()));
            }
            const auto members = value.getObject().value();
            for (const auto& [member, memberValue] : members)
            {
                operands.push_back(buildOperationExpression(
                    json::Json::makeSingleMemberObject(key + "." + member, memberValue), buildCtx, type));
            }
            if (type == HelperType::MAP)
            {
                // Must stay the last operand: placed before the members it would delete the object
                // just made for them.
                operands.push_back(deleteEmptyObjectTerm(target.jsonPath(), buildCtx->isTraceable()));
            }
            return group(type, fmt::format("{}: objectExpression", key), std::move(operands));
        }
        default:
            throw std::runtime_error(fmt::format("Invalid type for operation definition, got '{}'",
                                                 json::typeToString(value.type())));
    }
    // Arrays and objects have returned already, so name and args are filled here. args may be
    // altered by the call, which puts definition values in place of references.
    return buildOperationTerm(name, target, args, buildCtx, type);
}
} // namespace builder::builders
