// IANA protocol names and numbers, and syslog facility and severity from a priority.
#include "builders/helpers/protocolCodes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/utils/ianaProtocol.hpp>

#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<const json::Json>;

// The position of a name is its facility code, so the order is part of the meaning: index 4 is
// "auth" and index 23 is "local7". An entry inserted in the middle would rename those after it.
constexpr std::array<const char*, 24> FACILITIES = {
    "kernel", "user",   "mail",     "daemon", "auth",   "syslog",   "lpr",      "news",
    "uucp",   "cron",   "authpriv", "ftp",    "ntp",    "logaudit", "logalert", "solaris-cron",
    "local0", "local1", "local2",   "local3", "local4", "local5",   "local6",   "local7"};
// Indexed by severity code in the same way, from 0 for "emergency" to 7 for "debug".
constexpr std::array<const char*, 8> SEVERITIES = {
    "emergency", "alert", "critical", "error", "warning", "notice", "informational", "debug"};

// The single reference argument, its field of one of the accepted JSON types.
const Reference& codeSource(const OpArgs& args,
                            const BuildCtxPtr& buildCtx,
                            std::initializer_list<json::Json::Type> accepted,
                            const char* message)
{
    utils::assertSize(args, 1);
    utils::assertRef(args, 0);
    const auto& source = *detail::asReference(args, 0);
    const auto type = detail::schemaJsonType(buildCtx->validator(), source.dotPath());
    // A field for which the schema gives no JSON type is accepted; the lambdas then check the
    // value per event.
    if (type && std::find(accepted.begin(), accepted.end(), *type) == accepted.end())
    {
        // The message is a parameter, so fmt cannot check it at compile time. Callers must pass a
        // text whose placeholders fit two arguments: the path first, then the type name.
        throw std::runtime_error(fmt::format(fmt::runtime(message), source.dotPath(), json::typeToString(*type)));
    }
    // The callers copy the paths they need out of this reference into their lambdas and do not
    // keep the reference itself.
    return source;
}

// The empty path sets the root, so the whole document is the string.
json::Json jsonString(std::string_view text)
{
    json::Json result;
    result.setString(text, "");
    return result;
}

// Shared by both syslog helpers. A priority is facility times 8 plus severity, so a shift and a
// mask pick out either part. Priority 165 gives 165 >> 3 = 20, "local4", as the facility and 165 &
// 7 = 5, "notice", as the severity.
template <std::size_t N>
MapOp syslogBuilder(
    const OpArgs& args, const BuildCtxPtr& buildCtx, int shift, int mask, const std::array<const char*, N>& names)
{
    const auto& source = codeSource(
        args, buildCtx, {json::Json::Type::Number}, "Expected 'number' reference but got reference '{}' of type '{}'");
    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    // The name table is captured by reference and must outlive the op. The two constant tables
    // above do, as they have static storage; a local array would not.
    return [trace,
            shift,
            mask,
            &names,
            path = source.jsonPath(),
            success = detail::traceText(trace, "[{}] -> Success", opName),
            missing = detail::traceText(
                trace, "[{}] -> Failure: Parameter '{}' reference not found", opName, source.dotPath()),
            outOfRange = detail::traceText(trace, "[{}] -> Failure: 'priority' out of range (expected 0-191)", opName)](
               const EventPtr& event) -> Result<json::Json>
    {
        const auto priority = event->getInt64(path);
        if (!priority)
        {
            return detail::fail(json::Json {}, trace, missing);
        }
        // Keeps the index below inside the tables: 191 >> 3 is 23, the last facility. A negative
        // priority becomes a huge unsigned number and is refused by the same comparison.
        if (static_cast<uint64_t>(*priority) > 191)
        {
            return detail::fail(json::Json {}, trace, outOfRange);
        }
        const auto code = (*priority >> shift) & mask;
        json::Json result;
        // The two paths make the result an object: priority 165 gives {"code": 20, "name":
        // "local4"} for the facility.
        result.setInt64(code, "/code");
        result.setString(names[static_cast<std::size_t>(code)], "/name");
        return detail::succeed(std::move(result), trace, success);
    };
}
} // namespace

// Accepts the number as a JSON integer or as decimal text, so 6 and "6" lead to the same name.
// Both forms meet in one range check before the name is looked up.
MapOp opBuilderHelperIanaProtocolNumberToName(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    const auto& source = codeSource(args,
                                    buildCtx,
                                    {json::Json::Type::String, json::Json::Type::Number},
                                    "Expected 'number|string' reference but got reference '{}' of type '{}'");
    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    return [trace,
            opName,
            path = source.jsonPath(),
            pointer = json::makeJsonPointer(source.jsonPath().c_str()),
            success = detail::traceText(trace, "[{}] -> Success", opName),
            unusable = detail::traceText(
                trace, "{} -> Reference '{}' is missing or not a number/string", opName, source.dotPath()),
            outOfRange = detail::traceText(trace, "{} -> Protocol number must be an integer in [0,255]", opName)](
               const EventPtr& event) -> Result<json::Json>
    {
        // The integer read comes first, and text is tried when it yields nothing. A value that is
        // neither an integer nor a string, such as true or 6.5, ends as unusable.
        auto number = event->getInt64(path);
        if (!number)
        {
            const auto [status, text] = event->readStringView(pointer);
            if (status != json::Json::Found)
            {
                return detail::fail(json::Json {}, trace, unusable);
            }
            int64_t parsed = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
            // The whole text has to be the number. "6x" is refused because parsing stops before
            // the end, and " 6" and "+6" because from_chars skips no blanks and takes no plus
            // sign. "-1" does parse and is left to the range check.
            if (text.empty() || error != std::errc() || end != text.data() + text.size())
            {
                return detail::fail(json::Json {}, trace, outOfRange);
            }
            number = parsed;
        }
        // Covers negative numbers as well, through the unsigned cast. Without it the narrowing
        // below would turn 262 into 6 and name the wrong protocol.
        if (static_cast<uint64_t>(*number) > 255)
        {
            return detail::fail(json::Json {}, trace, outOfRange);
        }
        const auto name = base::utils::protocolNumberToName(static_cast<uint8_t>(*number));
        // A number can be in range and still have no name. The trace quotes the number, so it is
        // built per event, which is why the lambda captures opName.
        if (!name)
        {
            return detail::fail(
                json::Json {},
                trace,
                detail::traceText(
                    trace, "[{}] -> Failure: Unknown/unassigned IANA protocol number '{}'", opName, *number));
        }
        return detail::succeed(jsonString(*name), trace, success);
    };
}

// The reverse lookup, from text alone. A field the schema gives another JSON type is refused at
// build time, and a value that is not a string fails per event.
MapOp opBuilderHelperIanaProtocolNameToNumber(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    const auto& source = codeSource(
        args, buildCtx, {json::Json::Type::String}, "Expected 'string' reference but got reference '{}' of type '{}'");
    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    return [trace,
            opName,
            pointer = json::makeJsonPointer(source.jsonPath().c_str()),
            success = detail::traceText(trace, "[{}] -> Success", opName),
            unusable =
                detail::traceText(trace, "{} -> Reference '{}' is missing or not a string", opName, source.dotPath())](
               const EventPtr& event) -> Result<json::Json>
    {
        const auto [status, text] = event->readStringView(pointer);
        if (status != json::Json::Found)
        {
            return detail::fail(json::Json {}, trace, unusable);
        }
        const auto number = base::utils::protocolNameToNumber(text);
        // The unknown name is quoted in the trace, so this text too is formatted per event.
        if (!number)
        {
            return detail::fail(
                json::Json {},
                trace,
                detail::traceText(trace, "[{}] -> Failure: Unknown IANA protocol name '{}'", opName, text));
        }
        // The number is returned as text: a protocol number of 6 becomes the string "6", not a
        // JSON number.
        return detail::succeed(jsonString(std::to_string(*number)), trace, success);
    };
}

MapOp opBuilderHelperSyslogExtractFacility(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    // Shifting by 3 drops the severity bits. The mask removes nothing more, since an accepted
    // priority leaves at most 23.
    return syslogBuilder(args, buildCtx, 3, 0xFF, FACILITIES);
}

MapOp opBuilderHelperSyslogExtractSeverity(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    // No shift is needed: the severity is the lowest three bits, and masking with 7 keeps the
    // index within the eight names.
    return syslogBuilder(args, buildCtx, 0, 7, SEVERITIES);
}
} // namespace builder::builders
