// kvdb_lookup and kvdb_lookup_merge: a key's value written or merged into the target.
#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/jsonDotPath.hpp>
#include <schemf/type.hpp>

#include "builders/helpers/common.hpp"
#include "builders/helpers/kvdb.hpp"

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
    std::optional<std::string> literalKey;
    rapidjson::Pointer keyPointer;
    Reference target;
    base::Name assetType;
    std::shared_ptr<const IAllowedFields> allowed;
    schemf::ValueValidator validator;
    std::shared_ptr<kvdbstore::IKVDBHandler> handler;
    std::string success;
    std::string keyMissing;
    std::string keyNotString;
    std::string keyNotFound;
    std::string malformed;
    std::string validationFailed;
    std::string notAllowed;
    std::string targetMissing;
    std::string typeMismatch;
};

Result<EventPtr> lookup(const LookupData& data, EventPtr event, const std::string& key)
{
    const bool trace = data.trace;
    const auto& targetPath = data.target.jsonPath();
    try
    {
        const auto& value = data.handler->get(key);
        if (data.validator)
        {
            if (auto error = data.validator(value))
            {
                return detail::fail(std::move(event), trace, data.validationFailed, error->message);
            }
        }
        if (!detail::subfieldsAllowed(*data.allowed, data.assetType, data.target, value))
        {
            return detail::fail(std::move(event), trace, data.notAllowed);
        }
        if (!data.merge)
        {
            event->set(targetPath, value);
            return detail::succeed(std::move(event), trace, data.success);
        }
        if (!event->exists(targetPath))
        {
            return detail::fail(std::move(event), trace, data.targetMissing);
        }
        const auto type = value.type();
        if (event->type(targetPath) != type || (type != json::Json::Type::Object && type != json::Json::Type::Array))
        {
            return detail::fail(std::move(event), trace, data.typeMismatch);
        }
        detail::mergeWithDeepFlag(*event, targetPath, value, data.deep);
        return detail::succeed(std::move(event), trace, data.success);
    }
    catch (const std::out_of_range&)
    {
        return detail::fail(std::move(event), trace, data.keyNotFound);
    }
    catch (const std::runtime_error& e)
    {
        return detail::fail(std::move(event), trace, data.malformed, e.what());
    }
}
} // namespace

TransformOp KVDBGet(const KVDBManagerPtr& kvdbManager,
                    const Reference& targetField,
                    const OpArgs& args,
                    const BuildCtxPtr& buildCtx,
                    bool merge)
{
    utils::assertSize(args, 2, merge ? 3 : 0);
    const bool deep = merge && detail::parseDeepFlag(args, 2);
    const auto assetType = detail::assetType(*buildCtx);
    if (!buildCtx->allowedFields().check(assetType, DotPath(targetField.dotPath())))
    {
        throw std::runtime_error(fmt::format("Field '{}' is not allowed in '{}'", targetField.dotPath(), assetType));
    }
    const auto dbName = detail::kvdbName(args);
    assertKVDBAvailable(*buildCtx, dbName);

    const auto& validator = buildCtx->validator();
    std::optional<std::string> literalKey;
    rapidjson::Pointer keyPointer;
    std::string keyPath;
    if (args[1]->isValue())
    {
        const auto key = detail::asValue(args, 1)->value();
        if (!key.isString())
        {
            throw std::runtime_error(
                fmt::format("Expected key 'string' as second argument but got '{}'", key.str()));
        }
        literalKey = *key.getString();
    }
    else
    {
        const auto& reference = *detail::asReference(args, 1);
        if (const auto type = detail::schemaJsonType(validator, reference.dotPath());
            type && *type != json::Json::Type::String)
        {
            throw std::runtime_error(
                fmt::format("Expected reference field of 'string' type but got '{}'", json::typeToString(*type)));
        }
        keyPointer = json::makeJsonPointer(reference.jsonPath().c_str());
        keyPath = reference.dotPath();
    }

    schemf::ValueValidator valueValidator;
    const DotPath targetPath(targetField.dotPath());
    if (validator.hasField(targetPath))
    {
        auto validation = validator.validate(targetPath, schemf::Token {});
        if (const auto* result = std::get_if<schemf::ValidationResult>(&validation))
        {
            valueValidator = result->getValidator();
        }
        if (merge && validator.getType(targetPath) != schemf::Type::OBJECT)
        {
            throw std::runtime_error(fmt::format("Expected target field '{}' to be an object but got '{}'",
                                                 targetField.dotPath(),
                                                 schemf::typeToStr(validator.getType(targetPath))));
        }
    }

    const auto& opName = buildCtx->context().opName;
    if (buildCtx->allowMissingDependencies())
    {
        return makeTransformNoOp(*buildCtx,
                                 fmt::format("{} -> Skipped KVDB resolution (allowMissingDependencies)", opName));
    }
    auto handler = detail::kvdbHandler(kvdbManager, *buildCtx, dbName);

    const bool trace = buildCtx->isTraceable();
    auto data = std::make_shared<const LookupData>(LookupData {
        trace,
        merge,
        deep,
        std::move(literalKey),
        std::move(keyPointer),
        targetField,
        assetType,
        buildCtx->sharedAllowedFields(),
        std::move(valueValidator),
        std::move(handler),
        detail::traceText(trace, "{} -> Success", opName),
        detail::traceText(trace, "{} -> Reference for key '{}' not found", opName, keyPath),
        detail::traceText(trace, "{} -> Reference for key '{}' is not a string", opName, keyPath),
        detail::traceText(trace, "{} -> Key not found in DB", opName),
        detail::traceText(trace, "{} -> Malformed JSON for value in DB", opName),
        detail::traceText(trace, "{} -> Value from DB failed validation for '{}': ", opName, targetField.dotPath()),
        detail::traceText(trace,
                          "{} -> Cannot map subfields of {} because is not allowed for {}",
                          opName,
                          targetField.dotPath(),
                          assetType),
        detail::traceText(trace, "{} -> Target field '{}' not found", opName, targetField.dotPath()),
        detail::traceText(trace, "{} -> Type mismatch between target field and value when merging", opName),
    });

    return [data](EventPtr event) -> Result<EventPtr>
    {
        if (data->literalKey)
        {
            return lookup(*data, std::move(event), *data->literalKey);
        }
        const auto [status, text] = event->readStringView(data->keyPointer);
        if (status != json::Json::Found)
        {
            return detail::fail(std::move(event),
                                data->trace,
                                status == json::Json::Missing ? data->keyMissing : data->keyNotString);
        }
        // The handler looks keys up as strings; the view lives in the event the lookup may rewrite.
        return lookup(*data, std::move(event), std::string(text));
    };
}
} // namespace builder::builders
