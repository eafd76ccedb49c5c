// to_int, to_bool and to_string: source type checks and the conversions with rounding.
#include "builders/helpers/typeConversion.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/jsonDotPath.hpp>

#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<const json::Json>;

// 2^63: the first double past the signed 64-bit range.
constexpr double INT64_LIMIT = 9223372036854775808.0;

// Refuses a schema source whose values are none of the accepted JSON types.
void assertSourceType(const IBuildCtx& ctx,
                      const Reference& source,
                      std::initializer_list<json::Json::Type> accepted,
                      const char* message)
{
    const auto& validator = ctx.validator();
    const DotPath path(source.dotPath());
    // A field the schema does not know cannot be judged at build time. It is let through, and the
    // operation checks the actual value in each event.
    if (!validator.hasField(path))
    {
        return;
    }
    const auto type = validator.getJsonType(path);
    if (std::find(accepted.begin(), accepted.end(), type) == accepted.end())
    {
        // The format string arrives as a parameter, so it cannot be checked at compile time. It
        // has to take two arguments in this order: the source's path and the name of its schema
        // type.
        throw std::runtime_error(
            fmt::format(fmt::runtime(message), source.dotPath(), schemf::typeToStr(validator.getType(path))));
    }
}

std::optional<int64_t> toInteger(double value, bool round)
{
    // std::round takes halves away from zero, std::trunc cuts towards zero: 2.5 becomes 3 or 2,
    // and -2.5 becomes -3 or -2.
    const double r = round ? std::round(value) : std::trunc(value);
    // Converting a double outside the range to an integer is undefined, so the test must come
    // before the cast. The lower bound is included because -2^63 is itself a valid value, while
    // 2^63 is one past the maximum. Written as a negation, it also refuses NaN, for which both
    // comparisons are false.
    if (!(r >= -INT64_LIMIT && r < INT64_LIMIT))
    {
        return std::nullopt;
    }
    return static_cast<int64_t>(r);
}

// Accepts a text only if all of it is one decimal number. Whole numbers and numbers with a
// fraction or exponent take separate paths, and round matters only for the second.
std::optional<int64_t> numericText(std::string_view text, bool round)
{
    // The character set keeps out forms that strtod would accept: leading white space, "inf",
    // "nan" and hexadecimal such as "0x1F".
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string_view::npos)
    {
        return std::nullopt;
    }
    // std::from_chars does not accept a leading plus, so it is removed here. The second test
    // refuses "+" alone and also "+-5", which would otherwise be read as -5.
    if (text.front() == '+')
    {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '+' || text.front() == '-')
        {
            return std::nullopt;
        }
    }
    // Whole numbers bypass the double because it has only 53 bits of precision: 9007199254740993
    // would come back as 9007199254740992.
    if (text.find_first_of(".eE") != std::string_view::npos)
    {
        // strtod needs a terminating null character, which a view does not guarantee.
        const std::string copy(text);
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an older value
        // would be mistaken for a failure.
        errno = 0;
        const double value = std::strtod(copy.c_str(), &end);
        // The end pointer reveals leftovers, as in "1.5-2" or "1e". The range error covers
        // overflow such as "1e999".
        if (end != copy.c_str() + copy.size() || errno == ERANGE ||
            std::fabs(value) > std::numeric_limits<double>::max())
        {
            return std::nullopt;
        }
        return toInteger(value, round);
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number beyond 64 bits gives an error code, while "12-3" stops early without one, so both
    // conditions are needed.
    if (error != std::errc() || end != text.data() + text.size())
    {
        return std::nullopt;
    }
    return value;
}

} // namespace

// The rounding mode is settled at build time, with truncation as the default, and the operation
// carries it as a plain flag. The source is then tried as an integer, as any number and as text,
// in that order.
MapOp opBuilderHelperToInt(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 1, 2);
    utils::assertRef(args, 0);
    bool round = false;
    if (args.size() == 2)
    {
        utils::assertValue(args, 1);
        const auto mode = detail::asValue(args, 1)->value();
        if (!mode.isString())
        {
            throw std::runtime_error(fmt::format("Expected 'string' parameter but got type '{}'", mode.typeName()));
        }
        const auto text = *mode.getString();
        // The mode must match exactly, including its case. Any other word stops the build.
        if (text != "truncate" && text != "round")
        {
            throw std::runtime_error(fmt::format("Operation '{}' not supported", text));
        }
        round = text == "round";
    }
    const auto& source = *detail::asReference(args, 0);
    assertSourceType(*buildCtx,
                     source,
                     {json::Json::Type::String, json::Json::Type::Number},
                     "Expected number or string reference but got reference '{}' of type '{}'");

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    const auto& field = source.dotPath();
    return [trace,
            round,
            path = source.jsonPath(),
            pointer = json::makeJsonPointer(source.jsonPath().c_str()),
            success = detail::traceText(trace, "[{}] -> Success", opName, field),
            missing = detail::traceText(trace, "[{}] -> Failure: Parameter '{}' reference not found", opName, field),
            notNumeric =
                detail::traceText(trace, "{} -> Reference '{}' is not a number or a numeric string", opName, field),
            outOfRange = detail::traceText(
                trace, "{} -> Reference '{}' is a number outside the 64-bit integer range", opName, field)](
               const EventPtr& event) -> Result<json::Json>
    {
        // Tested first so that an absent field gets its own failure text and is not reported as a
        // wrong type.
        if (!event->exists(path))
        {
            return detail::fail(json::Json {}, trace, missing);
        }
        // An integer is taken over exactly. Going through a double first could alter large values.
        auto value = event->getInt64(path);
        if (!value)
        {
            if (const auto number = event->getNumberAsDouble(path))
            {
                value = toInteger(*number, round);
            }
            else if (const auto [status, text] = event->readStringView(pointer); status == json::Json::Found)
            {
                value = numericText(text, round);
            }
        }
        if (!value)
        {
            // The value is still empty if no conversion worked. A JSON number can only have failed
            // on its range, so it gets that text, and everything else gets the other one.
            return detail::fail(json::Json {}, trace, event->isNumber(path) ? outOfRange : notNumeric);
        }
        json::Json result;
        result.setInt64(*value, "");
        return detail::succeed(std::move(result), trace, success);
    };
}

MapOp opBuilderHelperToBool(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 1);
    utils::assertRef(args, 0);
    const auto& source = *detail::asReference(args, 0);
    assertSourceType(*buildCtx,
                     source,
                     {json::Json::Type::Boolean, json::Json::Type::String, json::Json::Type::Number},
                     "Expected boolean, number or string reference but got reference '{}' of type '{}'");

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    const auto& field = source.dotPath();
    return [trace,
            path = source.jsonPath(),
            pointer = json::makeJsonPointer(source.jsonPath().c_str()),
            success = detail::traceText(trace, "[{}] -> Success", opName, field),
            missing = detail::traceText(trace, "[{}] -> Failure: Parameter '{}' reference not found", opName, field),
            notBoolean = detail::traceText(
                trace, "{} -> Reference '{}' is not a boolean, a number or a 'true'/'false' string", opName, field)](
               const EventPtr& event) -> Result<json::Json>
    {
        if (!event->exists(path))
        {
            return detail::fail(json::Json {}, trace, missing);
        }
        // Tries the boolean first, then a number, then the two words. The optional stays empty
        // until one of them applies, which keeps a converted false apart from a failure.
        auto value = event->getBool(path);
        if (!value)
        {
            if (const auto number = event->getNumberAsDouble(path))
            {
                // Zero, including negative zero, is false. Every other number is true, so 0.5 and
                // -1 are too.
                value = *number != 0;
            }
            else if (const auto [status, text] = event->readStringView(pointer); status == json::Json::Found)
            {
                // Only the event's text is folded to lower case, so word must be passed in lower
                // case. "TRUE" matches, " true" with its blank does not. The comparison of sizes
                // has to come first, because std::equal gets no end for word and would read past
                // it.
                const auto equalsWord = [text = text](std::string_view word)
                {
                    return text.size() == word.size() &&
                           std::equal(text.begin(),
                                      text.end(),
                                      word.begin(),
                                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
                };
                if (equalsWord("true"))
                {
                    value = true;
                }
                else if (equalsWord("false"))
                {
                    value = false;
                }
            }
        }
        // Reached with an empty value by a text such as "yes": a word other than the two is a
        // failure and not false.
        if (!value)
        {
            return detail::fail(json::Json {}, trace, notBoolean);
        }
        json::Json result;
        result.setBool(*value, "");
        return detail::succeed(std::move(result), trace, success);
    };
}

// There is no schema check of the source's type here, unlike in to_int and to_bool. An unsuitable
// value shows up only as a failure of the single event.
MapOp opBuilderHelperNumberToString(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 1);
    utils::assertRef(args);
    const auto& source = *detail::asReference(args, 0);

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    const auto& field = source.dotPath();
    // The path is appended outside traceText, so these two strings contain it even when tracing is
    // off.
    return
        [trace,
         path = source.jsonPath(),
         pointer = json::makeJsonPointer(source.jsonPath().c_str()),
         success = detail::traceText(trace, "[{}] -> Success", opName, field),
         missing =
             detail::traceText(trace, "[{}] -> Failure: Reference '{}' not found: ", opName, field) + source.jsonPath(),
         otherType = detail::traceText(
                         trace, "[{}] -> Failure: Parameter is not a number, a boolean or a string: ", opName, field) +
                     source.jsonPath()](const EventPtr& event) -> Result<json::Json>
    {
        json::Json result;
        // Integers are tested before doubles so that 5 becomes "5" and not "5.000000".
        if (const auto integer = event->getInt64(path))
        {
            result.setString(fmt::format("{}", *integer), "");
        }
        else if (const auto number = event->getDouble(path))
        {
            // Fixed notation with six decimals and no exponent: 2.5 gives "2.500000" and 0.1234567
            // gives "0.123457".
            result.setString(fmt::format("{:f}", *number), "");
        }
        else if (const auto boolean = event->getBool(path))
        {
            result.setString(*boolean ? "true" : "false", "");
        }
        else if (const auto [status, text] = event->readStringView(pointer); status == json::Json::Found)
        {
            result.setString(text, "");
        }
        else
        {
            // Without tracing the reason is of no use, so the extra lookup that tells a missing
            // field from an unsuitable one is skipped.
            if (!trace)
            {
                return detail::fail(json::Json {}, false, missing);
            }
            return detail::fail(json::Json {}, trace, event->exists(path) ? otherType : missing);
        }
        return detail::succeed(std::move(result), trace, success);
    };
}
} // namespace builder::builders
