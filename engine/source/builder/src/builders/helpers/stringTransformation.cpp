// uppercase, lowercase, the trims, replace and split: edits of a string's text.
#include "builders/helpers/stringTransformation.hpp"

#include <algorithm>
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
using EventPtr = std::shared_ptr<json::Json>;

// Used as a set of single bytes, so the order is irrelevant. An argument to the trims replaces
// this set and does not extend it.
constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";

// Works in place, byte by byte, and never changes the length. The explicit letter ranges make the
// result independent of the locale, and the bytes of multi-byte UTF-8 characters pass through
// unchanged because they all lie above the ASCII range.
void convertCase(std::string& text, StringOperator op)
{
    for (auto& c : text)
    {
        if (op == StringOperator::UPPER && c >= 'a' && c <= 'z')
        {
            // The arithmetic is done in int, hence the cast: for 'c' it gives 99 - 97 + 65 = 67,
            // which is 'C'.
            c = static_cast<char>(c - 'a' + 'A');
        }
        else if (op == StringOperator::LOWER && c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

json::Json jsonString(std::string_view text)
{
    // The empty path addresses the root, so the returned document is the string itself and not an
    // object holding it.
    json::Json result;
    result.setString(text, "");
    return result;
}

// A value argument that must hold a string; typeName is json::Json::typeName.
std::string stringArgument(const OpArgs& args, std::size_t index)
{
    // The callers run utils::assertValue on this index first. A wrong type throws while the helper
    // is being built, before there is an operation that could see an event.
    const auto value = detail::asValue(args, index)->value();
    if (!value.isString())
    {
        throw std::runtime_error(fmt::format("Expected 'string' parameter but got type '{}'", value.typeName()));
    }
    return *value.getString();
}

// Outcome texts of the helpers that edit the target's own string.
struct TargetTexts
{
    TargetTexts(const IBuildCtx& ctx, const Reference& target)
    {
        // The texts are formatted once per built operation and not per event. With tracing off all
        // three stay empty.
        if (ctx.isTraceable())
        {
            const auto& opName = ctx.context().opName;
            success = fmt::format("[{}] -> Success", opName);
            missing = fmt::format("[{}] -> Failure: Target field '{}' reference not found", opName, target.dotPath());
            notString = fmt::format("[{}] -> Failure: Target field '{}' type is not string", opName, target.dotPath());
        }
    }

    std::string success;
    std::string missing;
    std::string notString;
};

// Rewrites the target's string with edit(text, out) -> whether anything changed.
template <typename Edit>
TransformOp editTargetString(const Reference& target, const BuildCtxPtr& buildCtx, Edit edit)
{
    // Everything is captured by value because the operation outlives this call. The lambda is not
    // mutable, so edit runs as a const object and may keep no state from one event to the next.
    // The target is held twice: the parsed pointer serves the read, the path string the write.
    return [trace = buildCtx->isTraceable(),
            texts = TargetTexts(*buildCtx, target),
            pointer = json::makeJsonPointer(target.jsonPath().c_str()),
            path = target.jsonPath(),
            edit = std::move(edit)](EventPtr event) -> Result<EventPtr>
    {
        // The text is a view into the event, so it has to be used up before the event is written.
        const auto [status, text] = event->readStringView(pointer);
        if (status == json::Json::Missing)
        {
            return detail::fail(std::move(event), trace, texts.missing);
        }
        if (status == json::Json::NotString)
        {
            return detail::fail(std::move(event), trace, texts.notString);
        }
        // Built apart from the event: the view points into its storage.
        std::string out;
        // A false return skips the write and leaves the event as it was, yet the operation still
        // succeeds: trimming "abc" is a success. A true return with an empty out is a real result
        // and sets the target to "".
        if (edit(text, out))
        {
            event->setString(out, path);
        }
        return detail::succeed(std::move(event), trace, texts.success);
    };
}
} // namespace

// A literal argument is converted once, here, and the operation only hands out copies of it. A
// reference is read and converted again for each event. Both forms return a new value and leave
// the event alone.
MapOp opBuilderHelperStringTransformation(const OpArgs& args, const BuildCtxPtr& buildCtx, StringOperator op)
{
    utils::assertSize(args, 1);
    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    auto success = trace ? fmt::format("[{}] -> Success", opName) : std::string();
    if (args[0]->isValue())
    {
        const auto value = detail::asValue(args, 0)->value();
        if (!value.isString())
        {
            throw std::runtime_error(
                fmt::format("Expected 'string' parameter but got type '{}'", json::typeToString(value.type())));
        }
        auto text = *value.getString();
        convertCase(text, op);
        // Copies of the operation share one document through the pointer. Each call makes its own
        // copy of it, since the result is given away to the caller.
        return [trace, success = std::move(success), result = std::make_shared<const json::Json>(jsonString(text))](
                   const std::shared_ptr<const json::Json>&) -> Result<json::Json>
        { return detail::succeed(json::Json(*result), trace, success); };
    }

    const auto& reference = *detail::asReference(args, 0);
    detail::assertStringReference(buildCtx->validator(), reference);
    return [trace,
            op,
            success = std::move(success),
            missing = trace ? fmt::format("[{}] -> Failure: Reference not found", opName) : std::string(),
            notString = trace ? fmt::format("[{}] -> Failure: Reference is not a string", opName) : std::string(),
            pointer = json::makeJsonPointer(reference.jsonPath().c_str())](
               const std::shared_ptr<const json::Json>& event) -> Result<json::Json>
    {
        // The read yields one of two things: a finished failure, already carrying the right text,
        // which is returned as it is, or a view of the string.
        auto read = detail::readString(*event, pointer, trace, missing, notString);
        if (auto* failed = std::get_if<Result<json::Json>>(&read))
        {
            return std::move(*failed);
        }
        const auto view = std::get<std::string_view>(read);
        // convertCase edits in place, while the view points into an event that is const here, so
        // the text needs a buffer of its own.
        std::string text(view);
        convertCase(text, op);
        return detail::succeed(jsonString(text), trace, success);
    };
}

// The three trims share this code. Each one computes the kept text as a half-open range from first
// to last, and side decides which of the two ends may move.
TransformOp trimBuilder(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx, TrimSide side)
{
    detail::assertTargetAllowed(*buildCtx, targetField.dotPath());
    utils::assertSize(args, 0, 1);
    std::string characters(WHITE_SPACE);
    if (args.size() == 1)
    {
        utils::assertValue(args, 0);
        characters = stringArgument(args, 0);
        // With an empty set no character would ever be stripped, so the helper would silently do
        // nothing. It is refused at build time instead.
        if (characters.empty())
        {
            throw std::runtime_error("Expected parameter 1 to be a non-empty set of characters");
        }
    }
    return editTargetString(targetField,
                            buildCtx,
                            [side, characters = std::move(characters)](std::string_view text, std::string& out)
                            {
                                std::size_t first = 0;
                                std::size_t last = text.size();
                                if (side != TrimSide::END)
                                {
                                    // The search gives npos when the text consists of trim
                                    // characters only. The clamp turns that into the text's size,
                                    // which is still a valid start.
                                    first = std::min(text.find_first_not_of(characters), text.size());
                                }
                                if (side != TrimSide::START)
                                {
                                    const auto found = text.find_last_not_of(characters);
                                    // Adding one makes the end exclusive. For " ab " with both
                                    // sides trimmed, first is 1, the last kept character is at 2,
                                    // last becomes 3, and the two characters from 1 on give "ab".
                                    last = found == std::string_view::npos ? 0 : found + 1;
                                }
                                // An empty text also ends here, with both bounds at 0, and is not
                                // written back.
                                if (first == 0 && last == text.size())
                                {
                                    return false;
                                }
                                // For three blanks trimmed on both sides first is 3 and last is 0.
                                // The test keeps the unsigned subtraction from wrapping, and out
                                // stays empty, so the target becomes "".
                                if (first < last)
                                {
                                    out.assign(text.substr(first, last - first));
                                }
                                return true;
                            });
}

TransformOp opBuilderHelperStringReplace(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    detail::assertTargetAllowed(*buildCtx, targetField.dotPath());
    utils::assertSize(args, 2);
    utils::assertValue(args, 0);
    utils::assertValue(args, 1);
    auto from = stringArgument(args, 0);
    auto to = stringArgument(args, 1);
    // An empty search text matches everywhere with length zero. The loop below would find the same
    // position again and never end.
    if (from.empty())
    {
        throw std::runtime_error("First argument cannot be an empty string");
    }
    return editTargetString(targetField,
                            buildCtx,
                            [from = std::move(from), to = std::move(to)](std::string_view text, std::string& out)
                            {
                                auto found = text.find(from);
                                if (found == std::string_view::npos)
                                {
                                    return false;
                                }
                                std::size_t start = 0;
                                while (found != std::string_view::npos)
                                {
                                    out.append(text.substr(start, found - start)).append(to);
                                    // The search goes on behind the match in the original text, so
                                    // inserted replacements are not searched again, and replacing
                                    // "a" with "aa" ends. With "aaa", find "aa" and replacement
                                    // "b", the match at 0 moves start to 2, nothing more is found,
                                    // and the result is "ba".
                                    start = found + from.size();
                                    found = text.find(from, start);
                                }
                                // Adds what follows the last match. If that match ends the text,
                                // start equals the size and substr gives an empty view.
                                out.append(text.substr(start));
                                return true;
                            });
}

// Reads one field and writes another: the segments are collected in a fresh array, which is then
// stored at the target with a single set. Elements already in the target are not read or merged.
TransformOp opBuilderHelperAppendSplitString(const Reference& targetField,
                                             const OpArgs& args,
                                             const BuildCtxPtr& buildCtx)
{
    detail::assertTargetAllowed(*buildCtx, targetField.dotPath());
    utils::assertSize(args, 2);
    utils::assertRef(args, 0);
    utils::assertValue(args, 1);
    auto separator = stringArgument(args, 1);
    // An empty separator would be found at the same position each time, and the segment list would
    // grow without end.
    if (separator.empty())
    {
        throw std::runtime_error("Separator cannot be an empty string");
    }
    const auto& source = *detail::asReference(args, 0);
    detail::assertStringReference(buildCtx->validator(), source);

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    return [trace,
            separator = std::move(separator),
            success = trace ? fmt::format("{} -> Success", opName) : std::string(),
            missing = trace ? fmt::format("{} -> Reference '{}' not found", opName, source.dotPath()) : std::string(),
            notString =
                trace ? fmt::format("{} -> Reference '{}' is not a string", opName, source.dotPath()) : std::string(),
            pointer = json::makeJsonPointer(source.jsonPath().c_str()),
            target = targetField.jsonPath()](EventPtr event) -> Result<EventPtr>
    {
        const auto [status, text] = event->readStringView(pointer);
        if (status == json::Json::Missing)
        {
            return detail::fail(std::move(event), trace, missing);
        }
        if (status == json::Json::NotString)
        {
            return detail::fail(std::move(event), trace, notString);
        }
        // The segments are views into the event, so the event must stay unmodified until the last
        // one has been read. That is why the array is built separately and stored at the end.
        std::vector<std::string_view> segments;
        std::size_t start = 0;
        for (auto found = text.find(separator); found != std::string_view::npos; found = text.find(separator, start))
        {
            segments.push_back(text.substr(start, found - start));
            start = found + separator.size();
        }
        // Runs even when no separator was found, so there is at least one segment and front() and
        // back() are valid for an empty text too.
        segments.push_back(text.substr(start));
        // At most one empty segment goes at each end.
        std::size_t first = segments.front().empty() ? 1 : 0;
        std::size_t last = segments.size();
        // ",a,,b," splits into "", "a", "", "b", "" and keeps indexes 1 to 3, giving "a", "", "b":
        // inner empty segments survive. An empty text has a single segment, already dropped at the
        // front, and the comparison with first stops it from being dropped twice.
        if (last > first && segments.back().empty())
        {
            --last;
        }
        json::Json array;
        // Makes the root an array before anything is appended, so a text without remaining
        // segments stores an empty array.
        array.setArray("");
        for (auto i = first; i < last; ++i)
        {
            array.appendString(segments[i], "");
        }
        event->set(target, array);
        return detail::succeed(std::move(event), trace, success);
    };
}
} // namespace builder::builders
