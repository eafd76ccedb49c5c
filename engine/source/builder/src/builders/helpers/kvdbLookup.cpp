// kvdb_lookup and kvdb_lookup_merge: a key's value written or merged into the target.
#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/jsonDotPath.hpp>
#include <schemf/type.hpp>

#include "builders/helpers/argReader.hpp"
#include "builders/helpers/common.hpp"
#include "builders/helpers/kvdb.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<json::Json>;

// Shared as const by the events that pass through one operation; the lookup function changes only
// the event. The fields are filled by position in makeData, so the order here and there must stay
// the same.
struct LookupData
{
    bool trace;
    bool merge;
    bool deep;
    // When set, this is the key for every event, and keyPointer stays default-constructed and is
    // not read.
    std::optional<std::string> literalKey;
    rapidjson::Pointer keyPointer;
    Reference target;
    base::Name assetType;
    std::shared_ptr<const IAllowedFields> allowed;
    // Empty when checkTarget found no validator for the target, so it has to be tested before it
    // is called.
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

// Fetches the value, checks it against the schema and the allowed fields, and only then writes or
// merges it. The event is moved out only in return statements, which is why the steps in between
// may still use it. The key must not be a view into the event.
Result<EventPtr> lookup(const LookupData& data, EventPtr event, const std::string& key)
{
    const bool trace = data.trace;
    const auto& targetPath = data.target.jsonPath();
    try
    {
        // The store is asked again for each event. An out_of_range or runtime_error thrown on the
        // way becomes a failed result in the handlers below instead of leaving the operation.
        const auto& value = data.handler->get(key);
        if (data.validator)
        {
            if (auto error = data.validator(value))
            {
                return detail::fail(std::move(event), trace, data.validationFailed, error->message);
            }
        }
        // This check depends on the fetched value, because an object can bring subfields that are
        // unknown at build time. It comes before any write, so a refused value leaves the event as
        // it was.
        if (!detail::subfieldsAllowed(*data.allowed, data.assetType, data.target, value))
        {
            return detail::fail(std::move(event), trace, data.notAllowed);
        }
        // A plain lookup writes the target whether or not it exists. From here on the merge rules
        // apply, which need a target that is already there.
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
        // Both sides must be objects or both must be arrays. An object against an array fails
        // because the types differ, and two strings fail although their types agree, since there
        // is nothing to merge.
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

// kvdb_lookup's refusals, in the order it checks them.
constexpr detail::ArgRule KEY {
    {json::Json::Type::String, "Expected key 'string' as second argument but got '{value}'"},
    {0, json::Json::Type::String, "Expected reference field of 'string' type but got '{json}'"}};

// The key: a literal, or the field read per event (its dotted path names it in traces).
struct KeyArg
{
    // Either this is set and the other two fields stay empty, or it is empty and they describe the
    // field to read.
    std::optional<std::string> literal;
    rapidjson::Pointer pointer;
    std::string path;
};

// Makes the choice between literal and field once, at build time. In the second case the path is
// parsed into a pointer here, so events do not parse it again.
KeyArg readKey(const OpArgs& args, const schemf::IValidator& validator)
{
    const auto key = detail::readArg(args, 1, validator, KEY);
    if (key.literal)
    {
        return {*key.literal->getString(), {}, {}};
    }
    return {std::nullopt, json::makeJsonPointer(key.field->jsonPath().c_str()), key.field->dotPath()};
}

// The validator of values the schema knows at the target; a merge needs an object there.
schemf::ValueValidator checkTarget(const schemf::IValidator& validator, const Reference& targetField, bool merge)
{
    // Stays empty for a target the schema does not know, and lookup then writes the value without
    // a schema check.
    schemf::ValueValidator valueValidator;
    const DotPath targetPath(targetField.dotPath());
    if (validator.hasField(targetPath))
    {
        // The empty token stands for a value that is not known yet, since it only arrives with
        // each event. If the answer is a ValidationResult, its validator is kept to be run on the
        // fetched value.
        auto validation = validator.validate(targetPath, schemf::Token {});
        if (const auto* result = std::get_if<schemf::ValidationResult>(&validation))
        {
            valueValidator = result->getValidator();
        }
        // Applies only to targets the schema knows. For others the type is compared per event in
        // lookup, which accepts arrays as well as objects.
        if (merge && validator.getType(targetPath) != schemf::Type::OBJECT)
        {
            throw std::runtime_error(fmt::format("Expected target field '{}' to be an object but got '{}'",
                                                 targetField.dotPath(),
                                                 schemf::typeToStr(validator.getType(targetPath))));
        }
    }
    return valueValidator;
}

// Gathers the results of readKey and checkTarget with the handler into the shared data. For a
// literal key the two reference texts contain an empty path, which does no harm because build
// reads them only when the key comes from a field.
std::shared_ptr<const LookupData> makeData(KeyArg key,
                                           schemf::ValueValidator valueValidator,
                                           std::shared_ptr<kvdbstore::IKVDBHandler> handler,
                                           const Reference& targetField,
                                           const IBuildCtx& buildCtx,
                                           bool merge,
                                           bool deep)
{
    const auto& opName = buildCtx.context().opName;
    const auto assetType = detail::assetType(buildCtx);
    const bool trace = buildCtx.isTraceable();
    // Braced initializers run from left to right. The literal and the pointer are moved out of key
    // first, but key.path is left alone and can still be read by the messages further down.
    return std::make_shared<const LookupData>(LookupData {
        trace,
        merge,
        deep,
        std::move(key.literal),
        std::move(key.pointer),
        targetField,
        assetType,
        buildCtx.sharedAllowedFields(),
        std::move(valueValidator),
        std::move(handler),
        detail::traceText(trace, "{} -> Success", opName),
        detail::traceText(trace, "{} -> Reference for key '{}' not found", opName, key.path),
        detail::traceText(trace, "{} -> Reference for key '{}' is not a string", opName, key.path),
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
}

// A literal key goes straight to lookup. Otherwise the key is read from the event first, and a
// missing or non-string field ends the operation before the store is asked.
TransformOp build(std::shared_ptr<const LookupData> data)
{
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
} // namespace

// Builds both variants, with merge choosing between overwriting and merging. The steps run from
// argument checks to field checks to opening the database, so that wrong arguments are reported
// before the store is touched.
TransformOp KVDBGet(const KVDBManagerPtr& kvdbManager,
                    const Reference& targetField,
                    const OpArgs& args,
                    const BuildCtxPtr& buildCtx,
                    bool merge)
{
    utils::assertSize(args, 2, merge ? 3 : 0);
    // The short circuit matters: argument 2 is looked at only when merging, since the plain lookup
    // has no such flag.
    const bool deep = merge && detail::parseDeepFlag(args, 2);
    detail::checkTargetAllowed(*buildCtx, targetField, detail::NOT_ALLOWED_IN);
    const auto dbName = detail::kvdbName(args);
    assertKVDBAvailable(*buildCtx, dbName);
    auto key = readKey(args, buildCtx->validator());
    auto valueValidator = checkTarget(buildCtx->validator(), targetField, merge);

    // Placed after the checks on the key and the target, so these still throw in this mode. Only
    // the handler is not requested.
    if (buildCtx->allowMissingDependencies())
    {
        return makeTransformNoOp(
            *buildCtx,
            fmt::format("{} -> Skipped KVDB resolution (allowMissingDependencies)", buildCtx->context().opName));
    }
    // Only the handler is obtained at build time; no value is read until an event arrives.
    auto handler = detail::kvdbHandler(kvdbManager, *buildCtx, dbName);
    return build(makeData(
        std::move(key), std::move(valueValidator), std::move(handler), targetField, *buildCtx, merge, deep));
}
} // namespace builder::builders
