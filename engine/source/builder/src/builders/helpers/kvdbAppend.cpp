// kvdb_lookup_append: values of literal or event keys appended to the target array.
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include <base/jsonDotPath.hpp>

#include "builders/helpers/common.hpp"
#include "builders/helpers/kvdb.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<json::Json>;

struct AppendData
{
    bool trace;
    std::string target;
    std::shared_ptr<kvdbstore::IKVDBHandler> handler;
    // Empty when the keys come from the event.
    std::optional<std::vector<std::string>> literalKeys;
    std::string keysPath;
    schemf::ValueValidator validator;
    std::string success;
    std::string keysMissing;
    std::string keysInvalid;
    std::string getFailed;
    std::string notHomogeneous;
    std::string validationFailed;
};

// The strings of an array, or nothing when it holds another value.
std::optional<std::vector<std::string>> stringsOf(const json::Json& array)
{
    auto elements = array.getArray();
    if (!elements)
    {
        return std::nullopt;
    }
    std::vector<std::string> keys;
    keys.reserve(elements->size());
    for (const auto& element : *elements)
    {
        auto key = element.getString();
        if (!key)
        {
            return std::nullopt;
        }
        keys.push_back(std::move(*key));
    }
    return keys;
}

Result<EventPtr> append(const AppendData& data, EventPtr event, const std::vector<std::string>& keys)
{
    const bool trace = data.trace;
    auto result = event->getJson(data.target).value_or(json::Json());
    if (!event->exists(data.target))
    {
        result.setArray();
    }
    std::optional<json::Json::Type> first;
    for (const auto& key : keys)
    {
        const json::Json* value = nullptr;
        try
        {
            value = &data.handler->get(key);
        }
        catch (const std::out_of_range& e)
        {
            return detail::fail(std::move(event), trace, data.getFailed, e.what());
        }
        if (!first)
        {
            first = value->type();
        }
        else if (value->type() != *first)
        {
            return detail::fail(std::move(event), trace, data.notHomogeneous);
        }
        result.appendJson(*value);
    }
    if (data.validator)
    {
        if (auto error = data.validator(result))
        {
            return detail::fail(std::move(event), trace, data.validationFailed, error->message);
        }
    }
    event->set(data.target, result);
    return detail::succeed(std::move(event), trace, data.success);
}
} // namespace

TransformOp KVDBGetArray(const KVDBManagerPtr& kvdbManager,
                         const Reference& targetField,
                         const OpArgs& args,
                         const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 2);
    const auto assetType = detail::assetType(*buildCtx);
    if (!buildCtx->allowedFields().check(assetType, DotPath(targetField.dotPath())))
    {
        throw std::runtime_error(fmt::format("Field '{}' is not allowed in '{}'", targetField.dotPath(), assetType));
    }
    const auto dbName = detail::kvdbName(args);
    assertKVDBAvailable(*buildCtx, dbName);

    const auto& validator = buildCtx->validator();
    std::optional<std::vector<std::string>> literalKeys;
    std::string keysPath;
    std::string keysDotPath;
    if (args[1]->isValue())
    {
        const auto keys = detail::asValue(args, 1)->value();
        const auto elements = keys.getArray();
        if (!elements)
        {
            throw std::runtime_error(
                fmt::format("Expected key array 'array' as second argument but got '{}'", keys.str()));
        }
        for (const auto& element : *elements)
        {
            if (!element.isString())
            {
                throw std::runtime_error(
                    fmt::format("Expected an array of strings but found '{}'", json::typeToString(element.type())));
            }
        }
        literalKeys = stringsOf(keys);
    }
    else
    {
        const auto& reference = *detail::asReference(args, 1);
        if (const auto type = detail::schemaJsonType(validator, reference.dotPath());
            type && *type != json::Json::Type::String)
        {
            throw std::runtime_error(
                fmt::format("Reference field '{}' is not an array of strings", reference.dotPath()));
        }
        keysPath = reference.jsonPath();
        keysDotPath = reference.dotPath();
    }

    auto validation = validator.validate(DotPath(targetField.dotPath()), std::make_shared<schemf::BaseToken>());
    if (const auto* error = std::get_if<base::Error>(&validation))
    {
        throw std::runtime_error(
            fmt::format("Error validating target field '{}': {}", targetField.dotPath(), error->message));
    }

    const auto& opName = buildCtx->context().opName;
    if (buildCtx->allowMissingDependencies())
    {
        return makeTransformNoOp(*buildCtx,
                                 fmt::format("{} -> Skipped KVDB resolution (allowMissingDependencies)", opName));
    }
    auto handler = detail::kvdbHandler(kvdbManager, *buildCtx, dbName);

    const bool trace = buildCtx->isTraceable();
    const bool fromEvent = !literalKeys;
    auto data = std::make_shared<const AppendData>(AppendData {
        trace,
        targetField.jsonPath(),
        std::move(handler),
        std::move(literalKeys),
        std::move(keysPath),
        std::get<schemf::ValidationResult>(validation).getValidator(),
        detail::traceText(trace, "{} -> Success", opName),
        fromEvent ? detail::traceText(trace, "{} -> Reference for key array '{}' not found", opName, keysDotPath)
                  : std::string(),
        fromEvent ? detail::traceText(trace,
                                      "{} -> Reference for key array '{}' is not an heterogeneous string array",
                                      opName,
                                      keysDotPath)
                  : std::string(),
        detail::traceText(trace, "{} -> Could not get value from DB: ", opName),
        detail::traceText(trace, "{} -> Array of values from DB is not homogeneous", opName),
        detail::traceText(trace, "{} -> Final array failed validation for '{}': ", opName, targetField.dotPath()),
    });

    return [data](EventPtr event) -> Result<EventPtr>
    {
        if (data->literalKeys)
        {
            return append(*data, std::move(event), *data->literalKeys);
        }
        const auto keys = event->getJson(data->keysPath);
        if (!keys)
        {
            return detail::fail(std::move(event), data->trace, data->keysMissing);
        }
        const auto strings = stringsOf(*keys);
        if (!strings)
        {
            return detail::fail(std::move(event), data->trace, data->keysInvalid);
        }
        return append(*data, std::move(event), *strings);
    };
}
} // namespace builder::builders
