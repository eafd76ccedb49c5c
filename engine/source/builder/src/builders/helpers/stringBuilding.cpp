// concat, concat_any and join: segments of fields and literals written as one text.
#include "builders/helpers/stringBuilding.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<const json::Json>;

// One concat argument: a field read per event or a literal's text fixed at build.
struct Segment
{
    // Selects how text is read: as the output itself when false, as a path into the event when
    // true.
    bool isReference;
    std::string text; // literal text, or the field's JSON-pointer path
    // Parsed form of the path, made once so that reading a string needs no parsing per event. It
    // stays empty for a literal.
    rapidjson::Pointer pointer;
};

// Everything one built concat needs per event. It is immutable and shared, so copies of the
// operation do not copy the segments.
struct ConcatData
{
    bool trace;
    // True for concat_any, where an absent reference is skipped instead of failing the event.
    bool any;
    std::vector<Segment> segments;
    // Common start of the failure traces, to which the cause is added per event. It stays empty
    // when tracing is off.
    std::string failure;
    std::string success;
};

// The types that can be written as text. Booleans, arrays and nulls are refused for literals and
// for fields with a known schema type.
bool isConcatType(json::Json::Type type)
{
    return type == json::Json::Type::String || type == json::Json::Type::Number || type == json::Json::Type::Object;
}

// Turns the arguments into segments in their given order, which is the order of the output. Type
// errors that can be known from literals or the schema are thrown here, at build time.
std::vector<Segment> concatSegments(const OpArgs& args, const schemf::IValidator& validator)
{
    std::vector<Segment> segments;
    segments.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (args[i]->isValue())
        {
            const auto value = detail::asValue(args, i)->value();
            if (!isConcatType(value.type()))
            {
                throw std::runtime_error(
                    fmt::format("Expected 'string/number/object' parameter but got type '{}'", value.typeName()));
            }
            // A string literal is stored without quotes, while a number or object is stored as its
            // JSON text, so later events only append it.
            segments.push_back({false, value.isString() ? *value.getString() : value.str(), rapidjson::Pointer()});
            continue;
        }
        const auto& reference = *detail::asReference(args, i);
        const auto type = detail::schemaJsonType(validator, reference.dotPath());
        // A field the schema gives no type for is accepted here, and its actual type is tested on
        // each event by appendField.
        if (type && !isConcatType(*type))
        {
            throw std::runtime_error(
                fmt::format("Expected 'string/number/object' reference but got reference '{}' of type '{}'",
                            reference.dotPath(),
                            json::typeToString(*type)));
        }
        segments.push_back({true, reference.jsonPath(), json::makeJsonPointer(reference.jsonPath().c_str())});
    }
    return segments;
}

// Appends the field's text; false when its type cannot be written as text.
bool appendField(const json::Json& event, const Segment& segment, std::string& out)
{
    const auto [status, view] = event.readStringView(segment.pointer);
    if (status == json::Json::Found)
    {
        out.append(view);
        return true;
    }
    // Doubles are written with six decimals, so a field holding 1.5 becomes "1.500000". Integers
    // have their own branch below, which writes 7 as "7".
    if (const auto number = event.getDouble(segment.text))
    {
        fmt::format_to(std::back_inserter(out), "{:f}", *number);
        return true;
    }
    if (const auto integer = event.getInt64(segment.text))
    {
        fmt::format_to(std::back_inserter(out), "{}", *integer);
        return true;
    }
    if (event.isObject(segment.text))
    {
        // An object is appended as its JSON text.
        out.append(*event.str(segment.text));
        return true;
    }
    return false;
}
} // namespace

// Returns a builder with the flag bound, so concat and concat_any differ only in how they treat
// absent references.
MapBuilder opBuilderHelperStringConcat(bool any)
{
    return [any](const OpArgs& args, const BuildCtxPtr& buildCtx) -> MapOp
    {
        utils::assertSize(args, 2, 150);
        // With literals alone no reference could ever resolve, and each event would fail the final
        // check, so this is refused at build time.
        if (any && std::none_of(args.begin(), args.end(), [](const auto& arg) { return arg->isReference(); }))
        {
            throw std::runtime_error("Expected at least one reference argument; use 'concat' to join literals only");
        }
        const bool trace = buildCtx->isTraceable();
        const auto& opName = buildCtx->context().opName;
        auto data = std::make_shared<const ConcatData>(ConcatData {
            trace,
            any,
            concatSegments(args, buildCtx->validator()),
            trace ? fmt::format("{} -> Failure: ", opName) : std::string(),
            trace ? fmt::format("[{}] -> Success", opName) : std::string(),
        });
        return [data](const EventPtr& event) -> Result<json::Json>
        {
            std::string out;
            // Set once a reference has been written, and looked at only by concat_any.
            bool resolved = false;
            for (const auto& segment : data->segments)
            {
                if (!segment.isReference)
                {
                    out.append(segment.text);
                    continue;
                }
                // Existence is tested before the type, so an absent field can be skipped while a
                // present field of an unsupported type still fails, even for concat_any.
                if (!event->exists(segment.text))
                {
                    if (data->any)
                    {
                        continue;
                    }
                    return detail::fail(
                        json::Json {}, data->trace, data->failure, fmt::format("Reference '{}' not found", segment.text));
                }
                if (!appendField(*event, segment, out))
                {
                    return detail::fail(json::Json {},
                                        data->trace,
                                        data->failure,
                                        fmt::format("Parameter '{}' type cannot be handled", segment.text));
                }
                // A present but empty string counts as resolved, although it adds nothing to the
                // output.
                resolved = true;
            }
            // Literals alone are not a result. With $a absent, "-" and $b holding "x", concat_any
            // gives "-x", but if $b is absent too the event fails instead of yielding "-".
            if (data->any && !resolved)
            {
                return detail::fail(json::Json {}, data->trace, data->failure, "No reference could be resolved");
            }
            json::Json result;
            result.setString(out, "");
            return detail::succeed(std::move(result), data->trace, data->success);
        };
    };
}

// Builds join, which writes the strings of an array with a separator between them: ["a","b"] and
// "," give "a,b".
MapOp opBuilderHelperStringFromArray(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 2);
    utils::assertRef(args, 0);
    utils::assertValue(args, 1);
    const auto separator = detail::asValue(args, 1)->value();
    if (!separator.isString())
    {
        throw std::runtime_error(fmt::format("Expected 'string' parameter but got type '{}'", separator.typeName()));
    }
    const auto& array = *detail::asReference(args, 0);
    const auto type = detail::schemaJsonType(buildCtx->validator(), array.dotPath());
    // The schema gives the type of the elements, not of the array, so a string field is what is
    // wanted here. Without a known type the check is left to each event.
    if (type && *type != json::Json::Type::String)
    {
        throw std::runtime_error(
            fmt::format("Expected array of 'string' but got array of '{}'", json::typeToString(*type)));
    }

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    // The same two arguments go to each text, and fmt ignores those a format does not use, as with
    // the success text. The lambda captures by reference and is used only while the closure below
    // is being built.
    const auto format = [&](const char* text) { return detail::traceText(trace, text, opName, array.dotPath()); };
    // The empty root pointer addresses a whole value, which lets each array element be read with
    // the same string call as a field.
    return [trace,
            separator = *separator.getString(),
            path = array.jsonPath(),
            success = format("[{}] -> Success"),
            missing = format("[{}] -> Failure: Parameter '{}' reference not found"),
            notArray = format("[{}] -> Failure: Parameter '{}' type is not array"),
            notString = format("[{}] -> Failure: Array member from '{}' should be a string"),
            root = rapidjson::Pointer()](const EventPtr& event) -> Result<json::Json>
    {
        if (!event->exists(path))
        {
            return detail::fail(json::Json {}, trace, missing);
        }
        const auto elements = event->getArray(path);
        if (!elements)
        {
            return detail::fail(json::Json {}, trace, notArray);
        }
        std::string out;
        // An empty array skips the loop and succeeds with an empty string.
        for (std::size_t i = 0; i < elements->size(); ++i)
        {
            const auto [status, view] = (*elements)[i].readStringView(root);
            // One element that is not a string fails the whole join, and the text gathered so far
            // is dropped.
            if (status != json::Json::Found)
            {
                return detail::fail(json::Json {}, trace, notString);
            }
            // The index decides, not whether the output is empty, so a leading empty element keeps
            // its separator: ["","a"] gives ",a".
            if (i > 0)
            {
                out.append(separator);
            }
            out.append(view);
        }
        json::Json result;
        result.setString(out, "");
        return detail::succeed(std::move(result), trace, success);
    };
}
} // namespace builder::builders
