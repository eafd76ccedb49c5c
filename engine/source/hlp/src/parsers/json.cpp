// The "json" parser: reads one JSON value at the current position within a depth limit
// and writes it at the target.
#include <hlp/parsers/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <base/jsonDepthLimit.hpp>

#include "documentMapper.hpp"

namespace hlp::parsers
{
namespace
{
// One call of the parser reads a value with RapidJSON, measures how much text it took and hands
// back a token for that part, with the rest as remaining input. When a target is set, the token
// also carries a semantic parser that owns the parsed value and later maps it to the target. Name,
// target and depth message sit in one immutable state shared by all calls.
constexpr unsigned kMaxDepth = 256;

struct JSONParser
{
    std::string name;
    parser::FieldPath target;
    std::string depthMessage;
};

// The target is held by reference into the JSONParser state, so the parser owning that state must
// outlive the returned semantic parser.
std::unique_ptr<const parser::SemParser> getSemParser(json::Json value, const parser::FieldPath& target)
{
    return std::make_unique<const parser::SemParser>(
        [value = std::move(value),
         &target](std::string_view, std::uint64_t, bool) -> std::variant<parser::Mapper, base::Error>
        { return documentMapper(value, target); });
}

abs::Result<parser::SemToken> parse(const JSONParser& state, std::string_view input)
{
    if (input.empty())
    {
        return abs::makeFailure<parser::SemToken>(input, state.name);
    }
    // The reader wants a terminated text; a NUL in the input ends it there.
    const std::string text(input);
    rapidjson::StringStream stream(text.c_str());
    rapidjson::Reader reader;
    rapidjson::Document document;
    bool tooDeep = false;
    auto generator = [&](rapidjson::Document& handler)
    {
        json::DepthLimitHandler<rapidjson::Document> depthHandler(handler, kMaxDepth);
        // Stopping when done ends the read after one complete value instead of refusing what
        // follows: {"a":1} rest takes 7 characters and leaves " rest".
        const bool parsed = !reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, depthHandler).IsError();
        tooDeep = depthHandler.tooDeep();
        return parsed;
    };
    document.Populate(generator);
    // Exceeding the depth shows up as a reader error too; tooDeep only chooses which message is
    // reported.
    if (reader.HasParseError())
    {
        return abs::makeFailure<parser::SemToken>(input, tooDeep ? state.depthMessage : state.name);
    }
    const auto consumed = stream.Tell();
    // Without a target the value has still been parsed in full, so malformed JSON fails, but the
    // document is dropped.
    if (state.target.text().empty())
    {
        return abs::makeSuccess(parser::SemToken {input.substr(0, consumed)}, input.substr(consumed), false);
    }
    return abs::makeSuccess(
        parser::SemToken {
            input.substr(0, consumed), nullptr, 0, getSemParser(json::Json(std::move(document)), state.target)},
        input.substr(consumed),
        true);
}
} // namespace

parser::Parser getJSONParser(const Params& params)
{
    if (!params.options.empty())
    {
        throw std::runtime_error("JSON parser do not accept arguments!");
    }
    auto state = std::make_shared<const JSONParser>(
        JSONParser {params.name,
                    parser::FieldPath(params.targetField),
                    fmt::format("{}: {} ({})", params.name, "nesting depth exceeds the limit", kMaxDepth)});
    return [state](std::string_view input) { return parse(*state, input); };
}
} // namespace hlp::parsers
