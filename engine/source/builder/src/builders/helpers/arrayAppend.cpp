// The array_append helpers: literals or fields appended, unique and missing-field rules.
#include "builders/helpers/arrayAppend.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include <base/jsonDotPath.hpp>

#include "builders/helpers/argReader.hpp"
#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders::optransform
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<json::Json>;
using Type = json::Json::Type;

constexpr std::size_t MAX_ARGS = 150;

// One argument: a literal, or a field read per event.
struct Appender
{
    // A null literal marks a field argument. Then `path` is read in each event and `notFound` is
    // the error if nothing is there.
    std::shared_ptr<const json::Json> literal;
    std::string path;
    std::string notFound;
};

// Everything one built helper needs at run time. It is filled during the build and const
// afterwards, because the same instance serves every event.
struct AppendData
{
    bool trace;
    bool unique;
    bool any;
    bool schemaKnowsTarget;
    // Set exactly when `schemaKnowsTarget` is true. The code that dereferences it relies on that
    // pairing.
    std::optional<Type> expected;
    std::string target;
    schemf::ValueValidator validator;
    std::vector<Appender> appenders;
    std::string success;
    std::string failure;
    std::string notArray;
    std::string nothingAppended;
};

// Appends the value unless unique finds it; the text of a type mismatch otherwise.
std::optional<std::string> append(const AppendData& data,
                                  std::vector<json::Json>& elements,
                                  std::optional<Type>& elementType,
                                  json::Json value,
                                  const char* mismatch)
{
    // Settled by the first value of an event and kept for the later ones. The schema's type comes
    // first, then the type of the array's first element, then that of the value itself. Without a
    // schema type, appending "a" to [1, 2] fails as a string among numbers, while "a" on an empty
    // array fixes strings for the rest.
    if (!elementType)
    {
        elementType = data.schemaKnowsTarget ? data.expected
                      : elements.empty()     ? value.type()
                                             : elements.front().type();
    }
    if (value.type() != *elementType)
    {
        return fmt::format(fmt::runtime(mismatch), json::typeToString(*elementType), json::typeToString(value.type()));
    }
    // The search covers values added earlier in the same call, so "a", "a" on an empty array
    // leaves one "a". A duplicate is skipped without an error, hence the empty result.
    if (data.unique && std::any_of(elements.begin(), elements.end(), [&](const auto& e) { return e == value; }))
    {
        return std::nullopt;
    }
    elements.push_back(std::move(value));
    return std::nullopt;
}

// array_append's refusal of a schema that rejects the target: the schema's own message.
constexpr std::string_view INVALID_TARGET = "{error}";

// The arguments in order; a literal the schema's element type refuses fails the build.
void readAppenders(const OpArgs& args, AppendData& data)
{
    // Keeps the argument order, which becomes the order of the new elements. References are not
    // checked against the target's type here; append does that with the value found in each event.
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (args[i]->isReference())
        {
            const auto& reference = *builders::detail::asReference(args, i);
            data.appenders.push_back(
                {nullptr, reference.jsonPath(), fmt::format("'{}' not found", reference.dotPath())});
            continue;
        }
        auto literal = std::make_shared<const json::Json>(builders::detail::asValue(args, i)->value());
        if (data.schemaKnowsTarget && literal->type() != *data.expected)
        {
            throw std::runtime_error(fmt::format("Expected '{}' value but got value of type '{}'",
                                                 json::typeToString(*data.expected),
                                                 json::typeToString(literal->type())));
        }
        data.appenders.push_back({std::move(literal), {}, {}});
    }
}

// Works on a copy of the array and writes it back as the last step, so an event that fails at any
// point keeps its target as it was.
TransformOp build(AppendData data)
{
    return [data = std::make_shared<const AppendData>(std::move(data))](EventPtr event) -> Result<EventPtr>
    {
        const bool trace = data->trace;
        const bool exists = event->exists(data->target);
        // A missing target is no failure and starts as an empty array. A target that exists with
        // another type is refused and not replaced.
        if (exists && !event->isArray(data->target))
        {
            return builders::detail::fail(std::move(event), trace, data->notArray);
        }
        // The dereference relies on the check above: if the target exists, it is an array by now.
        auto elements = exists ? *event->getArray(data->target) : std::vector<json::Json> {};
        const auto before = elements.size();
        std::optional<Type> elementType;
        for (const auto& appender : data->appenders)
        {
            std::optional<std::string> error;
            if (appender.literal)
            {
                // The literal is copied because append takes its value over, and the shared
                // original is needed again for the next event.
                error = append(*data,
                               elements,
                               elementType,
                               json::Json(*appender.literal),
                               "Expected '{}' value but got value of type '{}'");
            }
            else if (auto value = event->getJson(appender.path))
            {
                error = append(*data,
                               elements,
                               elementType,
                               std::move(*value),
                               "Expected '{}' reference but got reference of type '{}'");
            }
            else if (!data->any)
            {
                // With `any` set this branch is skipped, the error stays empty and the loop goes
                // on to the next argument.
                error = appender.notFound;
            }
            if (error)
            {
                // One bad argument fails the whole operation, and values already appended in this
                // call are dropped with the local copy.
                return builders::detail::fail(std::move(event), trace, data->failure, *error);
            }
        }
        // Elements are only ever added, so an equal size means nothing was appended. This happens
        // when each value was a duplicate or a missing field that `any` tolerates.
        if (elements.size() == before)
        {
            return builders::detail::fail(std::move(event), trace, data->nothingAppended);
        }
        // The root is made an array first, so the elements are appended to it one by one.
        json::Json array;
        array.setArray("");
        for (const auto& element : elements)
        {
            array.appendJson(element, "");
        }
        // Validates the complete array, old elements included, and does so before the write so
        // that a rejected array does not reach the event.
        if (data->validator)
        {
            if (auto error = data->validator(array))
            {
                return builders::detail::fail(std::move(event), trace, data->failure, error->message);
            }
        }
        event->set(data->target, array);
        return builders::detail::succeed(std::move(event), trace, data->success);
    };
}

// Runs the build-time checks in order: argument count, permission for the target, then the schema.
// All of them throw, so a helper that fails them is not built.
TransformOp buildAppend(const Reference& targetField,
                        const OpArgs& args,
                        const IBuildCtx& buildCtx,
                        bool unique,
                        bool any)
{
    utils::assertSize(args, 1, MAX_ARGS);
    builders::detail::checkTargetAllowed(buildCtx, targetField, builders::detail::NOT_ALLOWED_IN);
    const auto& validator = buildCtx.validator();
    auto valueValidator = builders::detail::targetValidator(
        validator, targetField, std::make_shared<schemf::BaseToken>(), INVALID_TARGET);

    const bool trace = buildCtx.isTraceable();
    const auto& opName = buildCtx.context().opName;
    const DotPath targetPath(targetField.dotPath());
    AppendData data {
        trace,
        unique,
        any,
        validator.hasField(targetPath),
        std::nullopt,
        targetField.jsonPath(),
        std::move(valueValidator),
        {},
        builders::detail::traceText(trace, "{} -> Success", opName),
        builders::detail::traceText(trace, "{} -> Failure: ", opName),
        builders::detail::traceText(trace, "{} -> Target field '{}' is not an array", opName, targetField.dotPath()),
        builders::detail::traceText(
            trace, "{} -> Failure: None of the references were found or all the elements already existed", opName),
    };
    // The type is asked only for a known field, and before readAppenders, which compares each
    // literal with it.
    if (data.schemaKnowsTarget)
    {
        data.expected = validator.getJsonType(targetPath);
    }
    readAppenders(args, data);
    return build(std::move(data));
}
} // namespace

// The two flags are captured by value and give the four variants of the helper from one
// implementation.
TransformBuilder getArrayAppendBuilder(bool unique, bool any)
{
    return [unique, any](const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx) -> TransformOp
    { return buildAppend(targetField, args, *buildCtx, unique, any); };
}
} // namespace builder::builders::optransform
