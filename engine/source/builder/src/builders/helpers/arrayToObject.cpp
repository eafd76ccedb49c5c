// The array-of-objects-to-object map helpers: key and value paths in each element.
#include "builders/helpers/arrayToObject.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include "builders/helpers/argReader.hpp"
#include "builders/helpers/common.hpp"
#include "builders/helpers/eventCleanup.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<const json::Json>;

// Checks the helper's arguments once at build time and returns a map operation that folds an array
// of objects into one object. Both public builders run readArgs and then build, and must pass the
// same changes flag to each, because it decides which paths are filled and which are read. Copies
// of the operation share one immutable ObjectData. It walks the elements in array order, passes
// over those without a usable key or value, and fails when the array cannot be read, when no
// element contributed or when building an entry throws.
constexpr const char* RAW_KEYS = "raw_keys";

// The builder's refusals, in the order it checks them.
constexpr detail::FieldRule SOURCE {
    0, json::Json::Type::Object, "Expected array of 'object' but got array of '{json}'"};
constexpr detail::LiteralRule ELEMENT_PATH {json::Json::Type::String,
                                            "Expected 'string' parameter but got type '{type}'"};

// A dotted path inside each element, as a JSON pointer ("." is the element).
std::string elementPath(const OpArgs& args, std::size_t index, const char* name)
{
    const auto text = *detail::readLiteral(args, index, ELEMENT_PATH).getString();
    if (text.empty())
    {
        throw std::runtime_error(fmt::format("{} cannot be an empty string", name));
    }
    if (text.front() == '/')
    {
        throw std::runtime_error(
            fmt::format("{} must be a dot path: a JSON pointer starting with '/' is not accepted", name));
    }
    return json::Json::dotPathToPointer(text, false);
}

struct ObjectData
{
    // build fills this struct by position, so the order of the fields must match the initializer
    // there.
    bool trace;
    std::string source;
    rapidjson::Pointer key;
    std::string valuePath;
    std::string newPath;
    std::string oldPath;
    // Selects newPath and oldPath when true and valuePath when false; the paths not selected stay
    // empty.
    bool changes;
    bool rawKeys;
    std::string opName;
    std::string success;
    std::string missing;
    std::string empty;
};

struct ObjectArgs
{
    // Not owned: it points at an argument held by the argument list, so this struct must be used
    // up while that list is alive.
    const Reference* source;
    std::string keyPath;
    std::string valuePath;
    std::string newPath;
    std::string oldPath;
    bool rawKeys;
};

ObjectArgs readArgs(const OpArgs& args, const schemf::IValidator& validator, bool changes)
{
    // The optional flag follows the required arguments, so it sits at index 3 or 4 and is reported
    // as parameter 4 or 5.
    const std::size_t required = changes ? 4 : 3;
    utils::assertSize(args, required, required + 1);
    utils::assertRef(args, 0);
    ObjectArgs read {detail::asReference(args, 0).get(), {}, {}, {}, {}, false};
    detail::checkField(validator, *read.source, SOURCE);
    read.keyPath = elementPath(args, 1, "Key path");
    if (changes)
    {
        read.newPath = elementPath(args, 2, "New value path");
        read.oldPath = elementPath(args, 3, "Old value path");
    }
    else
    {
        read.valuePath = elementPath(args, 2, "Value path");
    }
    if (args.size() > required)
    {
        utils::assertValue(args, required);
        // Any other literal is refused rather than ignored, so a misspelt flag stops the build
        // instead of quietly normalizing the keys.
        if (!detail::asValue(args, required)->value().equalsString("", RAW_KEYS))
        {
            throw std::runtime_error(fmt::format(
                "Expected the literal 'raw_keys' as parameter {} but got {}", required + 1, args[required]->text()));
        }
        read.rawKeys = true;
    }
    return read;
}

MapOp build(const ObjectArgs& read, const IBuildCtx& buildCtx, bool changes)
{
    const bool trace = buildCtx.isTraceable();
    const auto& opName = buildCtx.context().opName;
    const auto& source = *read.source;
    // Paths and texts are copied in here because the operation outlives this call, while read and
    // buildCtx are only borrowed for it.
    auto data = std::make_shared<const ObjectData>(ObjectData {
        trace,
        source.jsonPath(),
        json::makeJsonPointer(read.keyPath.c_str()),
        read.valuePath,
        read.newPath,
        read.oldPath,
        changes,
        read.rawKeys,
        opName,
        detail::traceText(trace, "[{}] -> Success", opName),
        detail::traceText(trace, "[{}] -> Failure: Parameter '{}' reference not found", opName, source.dotPath()),
        detail::traceText(trace, "[{}] -> Failure: Result map is empty", opName),
    });

    return [data](const EventPtr& event) -> Result<json::Json>
    {
        const auto elements = event->getArray(data->source);
        if (!elements)
        {
            return detail::fail(json::Json {}, data->trace, data->missing);
        }
        json::Json result;
        result.setObject("");
        std::size_t count = 0;
        // Declared outside the loop so that one buffer serves all elements.
        std::string key;
        try
        {
            for (const auto& element : *elements)
            {
                if (!element.isObject(""))
                {
                    continue;
                }
                const auto [status, text] = element.readStringView(data->key);
                // A key that is missing, not a string or empty skips this element only; the rest
                // of the array is still used.
                if (status != json::Json::Found || text.empty())
                {
                    continue;
                }
                // Without this value the whole element is dropped, whereas a missing old value
                // further down only leaves out that one member.
                const auto value = element.getJson(data->changes ? data->newPath : data->valuePath);
                if (!value)
                {
                    continue;
                }
                if (data->rawKeys)
                {
                    key.assign(text);
                }
                else
                {
                    normalizeName(text, key);
                }
                // The test on text covered the key as read; this one covers the name after
                // normalizing.
                if (key.empty())
                {
                    continue;
                }
                const auto member = json::Json::dotPathToPointer(key, true);
                if (!data->changes)
                {
                    // When two elements share a key, the later one replaces the value of the
                    // earlier one.
                    result.set(member, *value);
                }
                else
                {
                    // The configured path is kept below the key: with member /k and new path /a/b
                    // the value lands at /k/a/b.
                    result.set(member + data->newPath, *value);
                    const auto old = element.getJson(data->oldPath);
                    // An old string that is empty or made only of spaces counts as absent, since
                    // the search finds npos in both. Values of other types, such as 0 or false,
                    // are kept.
                    const bool blank =
                        old && old->isString("") && old->getString("")->find_first_not_of(' ') == std::string::npos;
                    if (old && !blank)
                    {
                        result.set(member + data->oldPath, *old);
                    }
                }
                // Counts elements written, not distinct keys; only zero matters afterwards.
                ++count;
            }
        }
        catch (const std::exception& e)
        {
            // The partly filled result is abandoned: entries written before the exception are not
            // returned.
            return detail::fail(
                json::Json {},
                data->trace,
                detail::traceText(
                    data->trace, "[{}] -> Failure: Failed to build object from array: {}", data->opName, e.what()));
        }
        if (count == 0)
        {
            return detail::fail(json::Json {}, data->trace, data->empty);
        }
        return detail::succeed(std::move(result), data->trace, data->success);
    };
}
} // namespace

MapOp opBuilderHelperArrayObjToMapkv(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    return build(readArgs(args, buildCtx->validator(), false), *buildCtx, false);
}

MapOp opBuilderHelperArrayExtractKeyObj(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    return build(readArgs(args, buildCtx->validator(), true), *buildCtx, true);
}
} // namespace builder::builders
