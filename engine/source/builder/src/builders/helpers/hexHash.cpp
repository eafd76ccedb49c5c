// decode_hex, hex_to_int and sha1: hexadecimal and quoted text decoding, base-16
// numbers and SHA-1 digests.
#include "builders/helpers/hexHash.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/utils/stringUtils.hpp>

#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<const json::Json>;

// Turns one string field of an event into decoded text, a signed number or a SHA-1 digest. Each
// builder checks its arguments and its source reference once, at build time, and throws when they
// are wrong. It then returns a lambda that owns copies of the JSON pointer and the trace texts, so
// nothing of the arguments or the build context is needed while events are processed. Per event
// the lambda reads the field, converts it and reports success with the new value, or failure with
// a default-constructed Json. Bad event data is thus a failed result, while a bad definition stops
// the build.
constexpr const char* QUOTED_MODE = "quoted";

// The reference is dereferenced here without a test, so callers run assertRef on argument 0 first.
// The result refers to an object that belongs to the arguments, which is why the builders copy its
// paths into their lambdas instead of capturing it.
const Reference& stringSource(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    const auto& source = *detail::asReference(args, 0);
    detail::assertStringReference(buildCtx->validator(), source);
    return source;
}

json::Json jsonString(std::string_view text)
{
    // The empty path addresses the root, so the whole document becomes the string.
    json::Json result;
    result.setString(text, "");
    return result;
}

// Hexadecimal UTF-8 (upper-case digits) or a double-quoted text; anything
// else is kept as it is.
std::string quotedConversion(std::string_view text)
{
    // The size test comes first because front() needs a non-empty text, and because a lone quote
    // would otherwise count as both opening and closing mark and vanish. A 4-character "ab" with
    // its quotes gives substr(1, 2), which is ab. Quotes win over hexadecimal: a quoted 4142 stays
    // 4142 and is not decoded.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    {
        return std::string(text.substr(1, text.size() - 2));
    }
    // Text that does not decode falls through and is returned unchanged, so this conversion has no
    // failure for the caller to handle.
    if (auto decoded = base::utils::hexToUtf8(text, true))
    {
        return std::move(*decoded);
    }
    return std::string(text);
}

// Compares against the six white-space characters of the C locale directly. The result does not
// depend on the current locale, and negative char values are fine, which std::isspace does not
// allow.
bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What stream extraction in base 16 accepts, consuming the whole text:
// leading white space, a sign, a 0x prefix, then digits of either case.
std::optional<int64_t> parseHex(std::string_view text)
{
    // The index moves past each optional part in a fixed order. For " -0x1F" it skips the space,
    // notes the sign, skips the prefix and leaves 1F, so the magnitude is 31 and the result -31.
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i]))
    {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    // Testing i + 1 against the size keeps the look-ahead inside the text and leaves a single 0 as
    // a digit. A bare 0x is taken as a prefix with no digits after it and is refused below.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
    {
        i += 2;
    }
    const auto digits = text.substr(i);
    uint64_t magnitude = 0;
    // from_chars accepts no white space, plus sign or 0x prefix, and no minus sign for an unsigned
    // type, hence the stripping above. A second sign, as in --5, is therefore an error.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 16);
    // The end check refuses trailing characters, so 1G and "12 " both give nothing instead of a
    // partial number. More than 64 bits of magnitude shows up in error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    {
        return std::nullopt;
    }
    constexpr auto MAX = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative)
    {
        // The magnitude has one bit more than a positive result can hold. FFFFFFFFFFFFFFFF parses
        // but exceeds MAX, and is refused rather than wrapped to -1.
        return magnitude <= MAX ? std::optional<int64_t>(static_cast<int64_t>(magnitude)) : std::nullopt;
    }
    // The negative range reaches one further than the positive one, so -8000000000000000, whose
    // magnitude is MAX + 1, is still valid.
    if (magnitude > MAX + 1)
    {
        return std::nullopt;
    }
    // The minimum is returned by name because its magnitude has no positive int64_t counterpart
    // that could be negated.
    return magnitude == MAX + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

} // namespace

// The optional mode is settled at build time and changes what is accepted. Without it the field
// must be a string of an even number of hexadecimal digits. With it any string succeeds, converted
// or unchanged, and arrays are processed element by element.
MapOp opBuilderHelperStringFromHexa(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 1, 2);
    utils::assertRef(args, 0);
    bool quoted = false;
    if (args.size() == 2)
    {
        utils::assertValue(args, 1);
        const auto mode = detail::asValue(args, 1)->value();
        // The mode must be exactly this literal; any other value stops the build, so a misspelt
        // mode cannot silently select the strict decoding.
        if (!mode.equalsString("", QUOTED_MODE))
        {
            throw std::runtime_error(fmt::format("Expected the mode '{}' but got '{}'", QUOTED_MODE, mode.str()));
        }
        quoted = true;
    }
    const auto& source = stringSource(args, buildCtx);

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    const auto& field = source.dotPath();
    // Both forms of the location are kept: the prepared pointer serves the string read made for
    // each event, and the path serves the array read of the quoted mode.
    return [trace,
            quoted,
            path = source.jsonPath(),
            pointer = json::makeJsonPointer(source.jsonPath().c_str()),
            success = detail::traceText(trace, "[{}] -> Success", opName, field),
            missing = detail::traceText(trace, "[{}] -> Failure: Parameter '{}' reference not found", opName, field),
            wrongType = detail::traceText(trace,
                                          quoted ? "[{}] -> Failure: Parameter '{}' type is neither string nor array"
                                                 : "[{}] -> Failure: Parameter '{}' type is not string",
                                          opName,
                                          field),
            oddLength = detail::traceText(
                trace, "[{}] -> Failure: Hexa string has not an even quantity of digits", opName, field),
            badDigit = detail::traceText(
                trace, "[{}] -> Failure: Hexa string has a non hexadecimal digit or a non ASCII byte", opName, field)](
               const EventPtr& event) -> Result<json::Json>
    {
        const auto [status, text] = event->readStringView(pointer);
        if (status == json::Json::Missing)
        {
            return detail::fail(json::Json {}, trace, missing);
        }
        if (status == json::Json::Found)
        {
            if (quoted)
            {
                return detail::succeed(jsonString(quotedConversion(text)), trace, success);
            }
            // Two digits make one byte, so 414 cannot be decoded. Testing the length before
            // decoding gives this case its own trace text, apart from a bad digit.
            if (text.size() % 2 != 0)
            {
                return detail::fail(json::Json {}, trace, oddLength);
            }
            const auto decoded = base::utils::hexToAscii(text);
            if (!decoded)
            {
                return detail::fail(json::Json {}, trace, badDigit);
            }
            return detail::succeed(jsonString(*decoded), trace, success);
        }
        // Here the field exists but is not a string. Outside the quoted mode the array read is
        // skipped and the empty optional leads straight to the type failure.
        const auto elements = quoted ? event->getArray(path) : std::nullopt;
        if (!elements)
        {
            return detail::fail(json::Json {}, trace, wrongType);
        }
        json::Json result;
        // Setting the array before the loop makes an empty source array yield an empty array.
        result.setArray("");
        // A default pointer has no tokens and so addresses the root, which is where each element's
        // own value sits.
        const rapidjson::Pointer root;
        for (const auto& element : *elements)
        {
            const auto [elementStatus, elementText] = element.readStringView(root);
            if (elementStatus == json::Json::Found)
            {
                result.appendString(quotedConversion(elementText), "");
            }
            else
            {
                // Elements that are not strings are copied as they are, so order and count are
                // kept: ["4142", 7] becomes ["AB", 7]. Nested arrays are not descended into.
                result.appendJson(element, "");
            }
        }
        return detail::succeed(std::move(result), trace, success);
    };
}

MapOp opBuilderHelperHexToNumber(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 1);
    utils::assertRef(args, 0);
    const auto& source = stringSource(args, buildCtx);

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    const auto& field = source.dotPath();
    return [trace,
            pointer = json::makeJsonPointer(source.jsonPath().c_str()),
            success = detail::traceText(trace, "[{}] -> Success", opName, field),
            missing = detail::traceText(trace, "[{}] -> Failure: Parameter '{}' reference not found", opName, field),
            wrongType = detail::traceText(trace, "[{}] -> Failure: Parameter '{}' type is not string", opName, field),
            failure = detail::traceText(trace, "[{}] -> Failure: ", opName, field)](
               const EventPtr& event) -> Result<json::Json>
    {
        auto read = detail::readString(*event, pointer, trace, missing, wrongType);
        // readString yields either a finished failure or the text. The failure has to be ruled out
        // first, since std::get would throw if the variant held it.
        if (auto* failed = std::get_if<Result<json::Json>>(&read))
        {
            return std::move(*failed);
        }
        const auto text = std::get<std::string_view>(read);
        const auto number = parseHex(text);
        if (!number)
        {
            // The message quotes the event's text, so it is formatted per event, and only when
            // tracing is on. The fixed prefix was prepared at build time.
            return trace
                       ? detail::fail(
                             json::Json {}, trace, failure, fmt::format("String '{}' is not a hexadecimal value", text))
                       : detail::fail(json::Json {}, trace, failure);
        }
        json::Json result;
        result.setInt64(*number, "");
        return detail::succeed(std::move(result), trace, success);
    };
}

MapOp opBuilderHelperHashSHA1(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 1);
    utils::assertRef(args);
    const auto& source = stringSource(args, buildCtx);

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    const auto& field = source.dotPath();
    return [trace,
            pointer = json::makeJsonPointer(source.jsonPath().c_str()),
            success = detail::traceText(trace, "{} -> Success", opName, field),
            missing = detail::traceText(trace, "{} -> Reference '{}' not found", opName, field),
            wrongType = detail::traceText(trace, "{} -> Reference '{}' is not a string", opName, field),
            hashFailed = detail::traceText(trace, "{} -> Could not hash string", opName, field)](
               const EventPtr& event) -> Result<json::Json>
    {
        auto read = detail::readString(*event, pointer, trace, missing, wrongType);
        if (auto* failed = std::get_if<Result<json::Json>>(&read))
        {
            return std::move(*failed);
        }
        const auto text = std::get<std::string_view>(read);
        const auto digest = utils::sha1Hex(text);
        // An empty digest signals that hashing failed. It cannot be confused with a real result,
        // because SHA-1 gives 40 hexadecimal digits even for an empty text.
        if (digest.empty())
        {
            return detail::fail(json::Json {}, trace, hashFailed);
        }
        return detail::succeed(jsonString(digest), trace, success);
    };
}
} // namespace builder::builders
