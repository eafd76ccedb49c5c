// lookup and lookup_merge: an object's member by key, written or merged into the target.
#include "builders/helpers/objectLookup.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/jsonDotPath.hpp>
#include <schemf/type.hpp>

#include "builders/helpers/argReader.hpp"
#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<json::Json>;

// What the op needs per event, shared and constant. The object comes from literalObject when that
// is set and otherwise from objectPath; the key comes from literalKey when that is set and
// otherwise from keyPointer. The member left unused stays empty.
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
    // This text, mergeError, validatorError and notAPath are prefixes: the op appends the reason
    // found for the event. The other texts are complete as built.
    std::string retrieveError;
    std::string keyNotFound;
    std::string mergeError;
    std::string validatorError;
    std::string notAllowed;
    std::string notAPath;
};

// The builder's refusals, in the order it checks them.
constexpr detail::ArgRule OBJECT_ARG {
    {json::Json::Type::Object, "Expected 'object' parameter but got type '{type}'"},
    {detail::kinds({schemf::Type::OBJECT}),
     std::nullopt,
     "Expected 'object' reference but got reference '{path}' of type '{kind}'"}};
// A key field is judged by its JSON type, whereas the object field above is judged by its schema
// type. That is why the two messages use different placeholders.
constexpr detail::ArgRule KEY_ARG {
    {json::Json::Type::String, "Expected 'string' key parameter but got type '{type}'"},
    {0, json::Json::Type::String, "Expected 'string' reference but got reference '{path}' of type '{json}'"}};
constexpr std::string_view EMPTY_KEY = "Expected a non-empty string as key parameter but got an empty one";
// Applied for lookup_merge alone. A plain lookup replaces the target, so its type is left to the
// target validator.
constexpr detail::FieldRule MERGE_TARGET {detail::kinds({schemf::Type::OBJECT}),
                                          std::nullopt,
                                          "Expected 'object' target field but got field '{path}' of type '{kind}'"};
constexpr std::string_view INVALID_TARGET = "Target field '{path}' is not valid: {error}";

// The parsed arguments on their way from readArgs to makeData, with the same either-or pairs for
// object and key as LookupData.
struct LookupArgs
{
    bool deep;
    std::shared_ptr<const json::Json> literalObject;
    std::string objectPath;
    std::optional<std::string> literalKey;
    rapidjson::Pointer keyPointer;
    // The key as the traces name it: the literal or the field's dotted path.
    std::string keyText;
};

// Turns the raw arguments into LookupArgs and throws on the first one that does not fit. The
// object is read before the key, so a call with two bad arguments reports the object.
LookupArgs readArgs(const OpArgs& args, const schemf::IValidator& validator, bool merge)
{
    // lookup takes exactly two arguments; lookup_merge takes two or three. The deep flag is parsed
    // for a merge alone, since the && below stops at a false merge.
    utils::assertSize(args, 2, merge ? 3 : 2);
    LookupArgs read {merge && detail::parseDeepFlag(args, 2), nullptr, {}, std::nullopt, {}, {}};
    auto object = detail::readArg(args, 0, validator, OBJECT_ARG);
    if (object.literal)
    {
        // Held behind a shared pointer to const, so events read one copy of the literal object.
        read.literalObject = std::make_shared<const json::Json>(std::move(*object.literal));
    }
    else
    {
        read.objectPath = object.field->jsonPath();
    }
    const auto key = detail::readArg(args, 1, validator, KEY_ARG);
    if (!key.literal)
    {
        read.keyPointer = json::makeJsonPointer(key.field->jsonPath().c_str());
        read.keyText = key.field->dotPath();
        return read;
    }
    // getString is dereferenced unchecked here and below. That rests on KEY_ARG, which demands a
    // string literal.
    if (key.literal->getString()->empty())
    {
        throw std::runtime_error(std::string(EMPTY_KEY));
    }
    read.literalKey = *key.literal->getString();
    read.keyText = *read.literalKey;
    return read;
}

// Returns the validator that the op later runs on the looked-up value. The value's type is unknown
// at build time, so an empty token is passed in place of one.
schemf::ValueValidator checkTarget(const schemf::IValidator& validator, const Reference& targetField, bool merge)
{
    if (merge)
    {
        detail::checkField(validator, targetField, MERGE_TARGET);
    }
    return detail::targetValidator(validator, targetField, schemf::Token {}, INVALID_TARGET);
}

// Combines the parsed arguments, the validator and the build context into the constant data of the
// op. Trace texts are prepared here, so an event does not pay for formatting the fixed parts.
std::shared_ptr<const LookupData> makeData(LookupArgs read,
                                           schemf::ValueValidator validator,
                                           const Reference& targetField,
                                           const IBuildCtx& buildCtx,
                                           bool merge)
{
    const bool trace = buildCtx.isTraceable();
    const auto& opName = buildCtx.context().opName;
    const auto assetType = detail::assetType(buildCtx);
    // Refers into read, whose other members are moved away below. keyText itself must not be
    // moved, because the trace texts still use it afterwards.
    const auto& keyText = read.keyText;
    // Filled by position. Most members are strings, so a new or moved one must take the same place
    // here and in the struct, or texts and paths change roles without a compile error.
    return std::make_shared<const LookupData>(LookupData {
        trace,
        merge,
        read.deep,
        targetField.jsonPath(),
        targetField,
        buildCtx.sharedAllowedFields(),
        assetType,
        std::move(read.literalObject),
        std::move(read.objectPath),
        std::move(read.literalKey),
        std::move(read.keyPointer),
        std::move(validator),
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
}

// The op finds the key, then the object, then the value; it validates the value, checks the
// permissions and writes last. The steps before the write just read the event, so a failure in
// them hands it back unchanged.
TransformOp build(std::shared_ptr<const LookupData> data)
{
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

        // Declared outside the branch because the reference named object below may point into it
        // for the rest of the call. It stays empty for a literal object.
        std::optional<json::Json> referenced;
        if (!data->literalObject)
        {
            referenced = event->getJson(data->objectPath);
            if (!referenced)
            {
                return detail::fail(std::move(event), trace, data->objectMissing);
            }
            // Needed in spite of the build-time check, because the event's actual value may differ
            // from what the schema declares. A literal needs no such test, as OBJECT_ARG already
            // demanded an object.
            if (!referenced->isObject(""))
            {
                return detail::fail(std::move(event), trace, data->objectInvalid);
            }
        }
        const auto& object = data->literalObject ? *data->literalObject : *referenced;

        std::optional<json::Json> value;
        // Reading by a key taken from the event can throw. The exception is turned into an
        // ordinary failure with its text in the trace, so it does not leave the op.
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
        // The validator may be empty, in which case the value is taken as it is. When set, it has
        // to run before the write, since a refused value must not reach the target.
        if (data->validator)
        {
            if (auto error = data->validator(*value))
            {
                return detail::fail(std::move(event), trace, data->validatorError, error->message);
            }
        }
        // Allowing the target at build time is not enough: the value may be an object that brings
        // subfields of its own. A refusal has one of two causes, and the notAPath case adds a
        // reason naming the leaf.
        if (const auto refusal = detail::refusedSubfield(*data->allowed, data->assetType, data->targetField, *value))
        {
            return refusal->notAPath ? detail::fail(std::move(event),
                                                    trace,
                                                    data->notAPath,
                                                    detail::notAPathReason(refusal->leaf))
                                     : detail::fail(std::move(event), trace, data->notAllowed);
        }

        // lookup overwrites the target and does not require it to exist.
        if (!data->merge)
        {
            event->set(data->target, *value);
            return detail::succeed(std::move(event), trace, data->success);
        }
        // A merge needs something to merge into. An absent target is a failure here and is not
        // created.
        if (!event->exists(data->target))
        {
            return detail::fail(std::move(event), trace, data->mergeError, "target field not found");
        }
        // An exception from the merge becomes a failure too, and the event is handed back with the
        // reason in the trace.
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
} // namespace

// Entry for both helpers; merge selects lookup_merge. The target's permission is checked first,
// then the arguments, then the target's type, and the first problem throws. With all passed,
// makeData takes over the parsed parts and build wraps them in the op.
TransformOp opBuilderHelperGetValueGeneric(const Reference& targetField,
                                           const OpArgs& args,
                                           const BuildCtxPtr& buildCtx,
                                           bool merge)
{
    detail::assertTargetAllowed(*buildCtx, targetField.dotPath());
    auto read = readArgs(args, buildCtx->validator(), merge);
    auto validator = checkTarget(buildCtx->validator(), targetField, merge);
    return build(makeData(std::move(read), std::move(validator), targetField, *buildCtx, merge));
}
} // namespace builder::builders
