// regex_extract and regex_extract_all: capture group 1 of the first or every match.
#include "builders/helpers/regexExtract.hpp"

#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>
#include <re2/re2.h>

#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<const json::Json>;

// The source reference and its compiled pattern, after the shared checks.
std::pair<const Reference&, std::shared_ptr<const RE2>> sourceAndPattern(const OpArgs& args,
                                                                         const BuildCtxPtr& buildCtx,
                                                                         bool needsGroup)
{
    // The count is checked first because the following lines index arguments 0 and 1. These checks
    // run while the helper is built, so a bad call throws before an event is read.
    utils::assertSize(args, 2);
    utils::assertRef(args, 0);
    utils::assertValue(args, 1);
    const auto pattern = detail::asValue(args, 1)->value();
    if (!pattern.isString())
    {
        throw std::runtime_error(fmt::format("Expected 'string' parameter but got type '{}'", pattern.typeName()));
    }
    const auto text = *pattern.getString();
    // RE2 objects cannot be copied, so the pattern is held by shared pointer and copies of the
    // returned operation share one compiled regex.
    auto regex = std::make_shared<const RE2>(text);
    if (!regex->ok())
    {
        throw std::runtime_error(fmt::format("Invalid regex: {}", regex->error()));
    }
    // Asked for by regex_extract_all, which reads group 1 of each match. Without this check a
    // pattern such as \d+ would give an empty string for each match.
    if (needsGroup && regex->NumberOfCapturingGroups() < 1)
    {
        throw std::runtime_error(fmt::format("The regex '{}' has no capturing group", text));
    }
    const auto& source = *detail::asReference(args, 0);
    // The source must also pass the string check against the schema. The returned reference points
    // into an object the arguments hold, so it may be used only while they live.
    detail::assertStringReference(buildCtx->validator(), source);
    return {source, std::move(regex)};
}
} // namespace

// Builds an operation that returns group 1 of the first match as a string. With id=(\d+) and the
// text "id=42 id=7" the result is "42".
MapOp opBuilderHelperRegexExtract(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    const auto [source, regex] = sourceAndPattern(args, buildCtx, false);
    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    // The structured binding is captured through an initializer because C++17 does not let a
    // lambda capture one by name. The pointer and trace texts are also made here, so the operation
    // keeps no reference to the arguments or the context.
    return [trace,
            regex = regex,
            pointer = json::makeJsonPointer(source.jsonPath().c_str()),
            success = detail::traceText(trace, "{} -> Success", opName),
            missing = detail::traceText(trace, "{} -> Reference '{}' not found", opName, source.dotPath()),
            notString = detail::traceText(trace, "{} -> Reference '{}' is not a string", opName, source.dotPath()),
            noMatch = detail::traceText(trace, "[{}] -> Regex did not match", opName)](
               const EventPtr& event) -> Result<json::Json>
    {
        // The read gives either the text or a ready failure, which is passed on with its own trace
        // for an absent or a non-string field.
        auto read = detail::readString(*event, pointer, trace, missing, notString);
        if (auto* failed = std::get_if<Result<json::Json>>(&read))
        {
            return std::move(*failed);
        }
        const auto text = std::get<std::string_view>(read);
        std::string group;
        if (!RE2::PartialMatch(text, *regex, &group))
        {
            return detail::fail(json::Json {}, trace, noMatch);
        }
        json::Json result;
        result.setString(group, "");
        return detail::succeed(std::move(result), trace, success);
    };
}

// Collects group 1 of each match from left to right. With id=(\d+) and "id=42 id=7" the result is
// ["42","7"].
MapOp opBuilderHelperRegexExtractAll(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    const auto [source, regex] = sourceAndPattern(args, buildCtx, true);
    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    return
        [trace,
         regex = regex,
         pointer = json::makeJsonPointer(source.jsonPath().c_str()),
         success = detail::traceText(trace, "[{}] -> Success", opName),
         missing =
             detail::traceText(trace, "[{}] -> Failure: Parameter '{}' reference not found", opName, source.dotPath()),
         notString =
             detail::traceText(trace, "[{}] -> Failure: Parameter '{}' type is not string", opName, source.dotPath()),
         noMatch = detail::traceText(trace, "[{}] -> Failure: Regex did not match", opName)](
            const EventPtr& event) -> Result<json::Json>
    {
        auto read = detail::readString(*event, pointer, trace, missing, notString);
        if (auto* failed = std::get_if<Result<json::Json>>(&read))
        {
            return std::move(*failed);
        }
        const auto text = std::get<std::string_view>(read);
        json::Json result;
        result.setArray("");
        bool matched = false;
        std::size_t start = 0;
        re2::StringPiece groups[2];
        // The bound is inclusive so that a pattern matching empty text can still match at the end,
        // or in an empty string. The whole text is passed with an offset, not a shortened view, so
        // ^ and \b still see the characters before start.
        while (start <= text.size() && regex->Match(text, start, text.size(), RE2::UNANCHORED, groups, 2))
        {
            matched = true;
            // A group that took no part in the match has size 0 and is added as an empty string,
            // so the array keeps one element per match.
            result.appendString(std::string_view(groups[1].data(), groups[1].size()), "");
            // Group 0 is the whole match, so its end is where the next search begins, even when
            // group 1 ends earlier.
            const auto end = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
            if (groups[0].empty())
            {
                // Past the empty match, on the next character's first byte.
                start = end + 1;
                // UTF-8 continuation bytes have the form 10xxxxxx. After an empty match before "é"
                // (C3 A9), start moves to A9, and A9 & C0 is 80, so it moves on once more instead
                // of splitting the character.
                while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
                {
                    ++start;
                }
            }
            else
            {
                start = end;
            }
        }
        // No match is a failure, so a successful result holds at least one element.
        if (!matched)
        {
            return detail::fail(json::Json {}, trace, noMatch);
        }
        return detail::succeed(std::move(result), trace, success);
    };
}
} // namespace builder::builders
