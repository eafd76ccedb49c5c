// lookup and lookup_merge: an object's member by key, written or merged into the target.
#include "builders/helpers/objectLookup.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/jsonDotPath.hpp>
#include <schemf/type.hpp>

#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<json::Json>;

struct LookupData
{
    bool trace;
    bool merge;
    bool deep;
    std::string target;
    Reference targetField;
    std::shared_ptr<const IAllowedFields> allowed;
    base::Name assetType;
    std::shared_ptr<const json::Json> literalObject;
    std::string objectPath;
    std::optional<std::string> literalKey;
    rapidjson::Pointer keyPointer;
    schemf::ValueValidator validator;
    std::string success;
    std::string keyMissing;
    std::string keyNotString;
    std::string objectMissing;
    std::string objectInvalid;
    std::string retrieveError;
    std::string keyNotFound;
    std::string mergeError;
    std::string validatorError;
    std::string notAllowed;
    std::string notAPath;
};

} // namespace

TransformOp opBuilderHelperGetValueGeneric(const Reference& targetField,
                                           const OpArgs& args,
                                           const BuildCtxPtr& buildCtx,
                                           bool merge)
{
    detail::assertTargetAllowed(*buildCtx, targetField.dotPath());
    utils::assertSize(args, 2, merge ? 3 : 2);
    const bool deep = merge && detail::parseDeepFlag(args, 2);
    const auto& validator = buildCtx->validator();

    std::shared_ptr<const json::Json> literalObject;
    std::string objectPath;
    if (args[0]->isValue())
    {
        auto object = detail::asValue(args, 0)->value();
        if (!object.isObject(""))
        {
            throw std::runtime_error(fmt::format("Expected 'object' parameter but got type '{}'", object.typeName()));
        }
        literalObject = std::make_shared<const json::Json>(std::move(object));
    }
    else
    {
        const auto& reference = *detail::asReference(args, 0);
        const DotPath path(reference.dotPath());
        if (validator.hasField(path) && validator.getType(path) != schemf::Type::OBJECT)
        {
            throw std::runtime_error(fmt::format("Expected 'object' reference but got reference '{}' of type '{}'",
                                                 reference.dotPath(),
                                                 schemf::typeToStr(validator.getType(path))));
        }
        objectPath = reference.jsonPath();
    }

    std::optional<std::string> literalKey;
    std::string keyText;
    rapidjson::Pointer keyPointer;
    if (args[1]->isValue())
    {
        const auto key = detail::asValue(args, 1)->value();
        if (!key.isString())
        {
            throw std::runtime_error(fmt::format("Expected 'string' key parameter but got type '{}'", key.typeName()));
        }
        if (key.getString()->empty())
        {
            throw std::runtime_error("Expected a non-empty string as key parameter but got an empty one");
        }
        literalKey = *key.getString();
        keyText = *literalKey;
    }
    else
    {
        const auto& reference = *detail::asReference(args, 1);
        detail::assertStringReference(validator, reference);
        keyPointer = json::makeJsonPointer(reference.jsonPath().c_str());
        keyText = reference.dotPath();
    }

    const DotPath targetPath(targetField.dotPath());
    if (merge && validator.hasField(targetPath) && validator.getType(targetPath) != schemf::Type::OBJECT)
    {
        throw std::runtime_error(fmt::format("Expected 'object' target field but got field '{}' of type '{}'",
                                             targetField.dotPath(),
                                             schemf::typeToStr(validator.getType(targetPath))));
    }
    auto validation = validator.validate(targetPath, schemf::Token {});
    if (const auto* error = std::get_if<base::Error>(&validation))
    {
        throw std::runtime_error(
            fmt::format("Target field '{}' is not valid: {}", targetField.dotPath(), error->message));
    }

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    const auto assetType = detail::assetType(*buildCtx);
    auto data = std::make_shared<const LookupData>(LookupData {
        trace,
        merge,
        deep,
        targetField.jsonPath(),
        targetField,
        buildCtx->sharedAllowedFields(),
        assetType,
        std::move(literalObject),
        std::move(objectPath),
        std::move(literalKey),
        std::move(keyPointer),
        std::get<schemf::ValidationResult>(validation).getValidator(),
        detail::traceText(trace, "{} -> Success", opName),
        detail::traceText(trace, "{} -> Key reference '{}' not found", opName, keyText),
        detail::traceText(trace, "{} -> Key reference '{}' is not a string", opName, keyText),
        detail::traceText(trace, "{} -> Reference Object not found", opName),
        detail::traceText(trace, "{} -> Reference Object has an invalid type", opName),
        detail::traceText(trace, "{} -> Error retreiving key: ", opName),
        detail::traceText(trace, "{} -> Key not found", opName),
        detail::traceText(trace, "{} -> Merge error: ", opName),
        detail::traceText(trace, "{} -> Validator error: ", opName),
        detail::traceText(trace,
                          "{} -> Cannot map subfields of {} because is not allowed for {}",
                          opName,
                          targetField.dotPath(),
                          assetType),
        detail::traceText(trace, "{} -> Cannot map subfields of {} because ", opName, targetField.dotPath()),
    });

    return [data](EventPtr event) -> Result<EventPtr>
    {
        const bool trace = data->trace;
        std::string key;
        if (data->literalKey)
        {
            key = *data->literalKey;
        }
        else
        {
            const auto [status, text] = event->readStringView(data->keyPointer);
            if (status != json::Json::Found)
            {
                return detail::fail(
                    std::move(event), trace, status == json::Json::Missing ? data->keyMissing : data->keyNotString);
            }
            key = text;
        }
        const auto keyPath = json::Json::dotPathToPointer(key, true);

        std::optional<json::Json> referenced;
        if (!data->literalObject)
        {
            referenced = event->getJson(data->objectPath);
            if (!referenced)
            {
                return detail::fail(std::move(event), trace, data->objectMissing);
            }
            if (!referenced->isObject(""))
            {
                return detail::fail(std::move(event), trace, data->objectInvalid);
            }
        }
        const auto& object = data->literalObject ? *data->literalObject : *referenced;

        std::optional<json::Json> value;
        try
        {
            value = object.getJson(keyPath);
        }
        catch (const std::exception& e)
        {
            return detail::fail(std::move(event), trace, data->retrieveError, e.what());
        }
        if (!value)
        {
            return detail::fail(std::move(event), trace, data->keyNotFound);
        }
        if (data->validator)
        {
            if (auto error = data->validator(*value))
            {
                return detail::fail(std::move(event), trace, data->validatorError, error->message);
            }
        }
        if (const auto refusal = detail::refusedSubfield(*data->allowed, data->assetType, data->targetField, *value))
        {
            return refusal->notAPath ? detail::fail(std::move(event),
                                                    trace,
                                                    data->notAPath,
                                                    detail::notAPathReason(refusal->leaf))
                                     : detail::fail(std::move(event), trace, data->notAllowed);
        }

        if (!data->merge)
        {
            event->set(data->target, *value);
            return detail::succeed(std::move(event), trace, data->success);
        }
        if (!event->exists(data->target))
        {
            return detail::fail(std::move(event), trace, data->mergeError, "target field not found");
        }
        try
        {
            detail::mergeWithDeepFlag(*event, data->target, *value, data->deep);
        }
        catch (const std::exception& e)
        {
            return detail::fail(std::move(event), trace, data->mergeError, e.what());
        }
        return detail::succeed(std::move(event), trace, data->success);
    };
}
} // namespace builder::builders
