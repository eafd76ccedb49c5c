// kvdb_lookup_append: values of literal or event keys appended to the target array.
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include <base/jsonDotPath.hpp>

#include "builders/helpers/argReader.hpp"
#include "builders/helpers/common.hpp"
#include "builders/helpers/kvdb.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<json::Json>;

// Looks up a list of keys in one database and appends their values to the target array.
// KVDBGetArray checks everything at build time, readKeys decides whether the keys are literals or
// come from a field, and makeData packs the outcome into one constant AppendData. The lambda from
// build shares that data and passes each event's keys to append. There the new array is assembled
// apart from the event and written with a single set at the end, so a missing key, mixed types or
// a failed validation leaves the event as it was.
struct AppendData
{
    bool trace;
    std::string target;
    std::shared_ptr<kvdbstore::IKVDBHandler> handler;
    // Empty when the keys come from the event.
    std::optional<std::vector<std::string>> literalKeys;
    // Read when literalKeys is empty; with literal keys it stays empty.
    std::string keysPath;
    // May be empty, in which case the final array is not validated.
    schemf::ValueValidator validator;
    std::string success;
    // This text and the next are built for keys taken from the event, and are left empty for
    // literal keys, whose branch does not use them.
    std::string keysMissing;
    std::string keysInvalid;
    std::string getFailed;
    std::string notHomogeneous;
    std::string validationFailed;
};

// The strings of an array, or nothing when it holds another value.
std::optional<std::vector<std::string>> stringsOf(const json::Json& array)
{
    // An empty array gives an empty list, which differs from nothing: the operation then succeeds
    // without looking up a key.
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
            // One unsuitable element refuses the whole list; it is not skipped, so no key is
            // dropped unnoticed.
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
    // A missing target starts as an empty array. With an empty key list the event therefore still
    // gains an empty array at the target.
    if (!event->exists(data.target))
    {
        result.setArray();
    }
    // Holds the type of the first value fetched. Later values are compared with it, but elements
    // already in the target are not: fetching "a" and then 5 fails at the second key, whatever the
    // target held.
    std::optional<json::Json::Type> first;
    for (const auto& key : keys)
    {
        // A pointer lets the value found inside the try block be used after it without a copy.
        const json::Json* value = nullptr;
        try
        {
            // An unknown key arrives as std::out_of_range and becomes a failed result. Other
            // exceptions are not caught here and reach the caller.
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
        // The whole array is validated, existing elements included, and this must come before the
        // set below so that a refused array does not reach the event.
        if (auto error = data.validator(result))
        {
            return detail::fail(std::move(event), trace, data.validationFailed, error->message);
        }
    }
    event->set(data.target, result);
    return detail::succeed(std::move(event), trace, data.success);
}

// kvdb_lookup_append's refusals, in the order it checks them.
constexpr detail::ArgRule KEYS {
    {json::Json::Type::Array, "Expected key array 'array' as second argument but got '{value}'"},
    {0, json::Json::Type::String, "Reference field '{path}' is not an array of strings"}};
// Handed to targetValidator by KVDBGetArray for a target that cannot be validated.
constexpr std::string_view INVALID_TARGET = "Error validating target field '{path}': {error}";

// The keys: literal strings, or the field read per event.
struct KeysArg
{
    // Either this is filled, or path and dotPath are; makeData tells the two cases apart by
    // testing it.
    std::optional<std::vector<std::string>> literal;
    std::string path;
    // Used in trace texts, while path is the form used to read the event.
    std::string dotPath;
};

KeysArg readKeys(const OpArgs& args, const schemf::IValidator& validator)
{
    const auto keys = detail::readArg(args, 1, validator, KEYS);
    // No literal means the argument is a reference, so field can be dereferenced.
    if (!keys.literal)
    {
        return {std::nullopt, keys.field->jsonPath(), keys.field->dotPath()};
    }
    // KEYS admits no literal but an array, so the optional holds a value.
    const auto elements = keys.literal->getArray();
    for (const auto& element : *elements)
    {
        // Elements are checked here so that the error can name the offending type. stringsOf would
        // return nothing for such an array, and that would later be taken for keys that come from
        // the event.
        if (!element.isString())
        {
            throw std::runtime_error(
                fmt::format("Expected an array of strings but found '{}'", json::typeToString(element.type())));
        }
    }
    return {stringsOf(*keys.literal), {}, {}};
}

std::shared_ptr<const AppendData> makeData(KeysArg keys,
                                           schemf::ValueValidator validator,
                                           std::shared_ptr<kvdbstore::IKVDBHandler> handler,
                                           const Reference& targetField,
                                           const IBuildCtx& buildCtx)
{
    const auto& opName = buildCtx.context().opName;
    const bool trace = buildCtx.isTraceable();
    const bool fromEvent = !keys.literal;
    // The values follow the field order of AppendData; several neighbours are strings, so a swap
    // would compile and mix up paths or messages. They are evaluated left to right, so literal and
    // path are already moved from when the messages are built, which is why those rely on
    // fromEvent and dotPath.
    return std::make_shared<const AppendData>(AppendData {
        trace,
        targetField.jsonPath(),
        std::move(handler),
        std::move(keys.literal),
        std::move(keys.path),
        std::move(validator),
        detail::traceText(trace, "{} -> Success", opName),
        fromEvent ? detail::traceText(trace, "{} -> Reference for key array '{}' not found", opName, keys.dotPath)
                  : std::string(),
        fromEvent ? detail::traceText(trace,
                                      "{} -> Reference for key array '{}' is not an heterogeneous string array",
                                      opName,
                                      keys.dotPath)
                  : std::string(),
        detail::traceText(trace, "{} -> Could not get value from DB: ", opName),
        detail::traceText(trace, "{} -> Array of values from DB is not homogeneous", opName),
        detail::traceText(trace, "{} -> Final array failed validation for '{}': ", opName, targetField.dotPath()),
    });
}

TransformOp build(std::shared_ptr<const AppendData> data)
{
    // Copies of the operation share one constant data object through the pointer, so copying it
    // does not copy the key list.
    return [data](EventPtr event) -> Result<EventPtr>
    {
        if (data->literalKeys)
        {
            return append(*data, std::move(event), *data->literalKeys);
        }
        // The key field is read anew for each event, so its absence or a wrong element type is a
        // failed result and not a build error.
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
} // namespace

TransformOp KVDBGetArray(const KVDBManagerPtr& kvdbManager,
                         const Reference& targetField,
                         const OpArgs& args,
                         const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 2);
    // The target, database name, availability and key checks all run before the dependency test
    // below, so a faulty term is refused even when the database is not resolved.
    detail::checkTargetAllowed(*buildCtx, targetField, detail::NOT_ALLOWED_IN);
    const auto dbName = detail::kvdbName(args);
    assertKVDBAvailable(*buildCtx, dbName);
    const auto& validator = buildCtx->validator();
    auto keys = readKeys(args, validator);
    auto valueValidator =
        detail::targetValidator(validator, targetField, std::make_shared<schemf::BaseToken>(), INVALID_TARGET);

    // This must come before the handle is requested, since the database may be absent. The no-op
    // succeeds and leaves the target untouched.
    if (buildCtx->allowMissingDependencies())
    {
        return makeTransformNoOp(
            *buildCtx,
            fmt::format("{} -> Skipped KVDB resolution (allowMissingDependencies)", buildCtx->context().opName));
    }
    // The handle is obtained once and kept in the data, so events do not look up the database by
    // name.
    auto handler = detail::kvdbHandler(kvdbManager, *buildCtx, dbName);
    return build(makeData(std::move(keys), std::move(valueValidator), std::move(handler), targetField, *buildCtx));
}
} // namespace builder::builders
