// Snake-case names and the key sanitiser, delete_custom_fields, snake_case_keys and
// discard_event.
#include "builders/helpers/eventCleanup.hpp"

#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include <base/jsonDotPath.hpp>

#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<json::Json>;

constexpr const char* DISCARD_FIELD = "kelto.space.event_discarded";
constexpr std::size_t PENDING_RESERVE = 64;
constexpr std::size_t BUFFER_RESERVE = 128;

// Bytes that are neither listed here nor alphanumeric vanish without splitting a name: a@b becomes
// ab, while a/b becomes a_b.
bool isSeparator(char c)
{
    return c == ' ' || c == '-' || c == '.' || c == '/' || c == ':' || c == '\\' || c == '_';
}

// Uses the stored length, so embedded zero bytes count. The view holds until the value's text is
// replaced.
std::string_view view(const rapidjson::Value& value)
{
    return {value.GetString(), value.GetStringLength()};
}

// Records a rewrite of the string value when its normal form differs; empty
// forms throw the given message.
bool sanitizeString(SanitizeContext& context, rapidjson::Value& value, const std::string& emptyMessage)
{
    // The buffer is scratch space shared by the whole walk and overwritten by each call, so a
    // recorded change takes its own copy.
    context.normalize(view(value), context.buffer);
    if (context.buffer.empty())
    {
        throw std::runtime_error(emptyMessage);
    }
    if (context.buffer == view(value))
    {
        return false;
    }
    context.stringRewrites.emplace_back(&value, context.buffer);
    return true;
}

// Checks and records this level's keys first, then, on a deep walk, goes into members that are
// objects or arrays. String members keep their text.
bool sanitizeObject(SanitizeContext& context, rapidjson::Value& object)
{
    bool changed = false;
    // Normal form -> the first key that produced it.
    std::unordered_map<std::string, std::string_view> seen;
    seen.reserve(object.MemberCount() * 2);
    // Against a const end: two member iterators make rapidjson's != ambiguous in C++20.
    for (auto member = object.MemberBegin(); member != std::as_const(object).MemberEnd(); ++member)
    {
        const auto key = view(member->name);
        context.normalize(key, context.buffer);
        // A key without letters or digits, such as @@, has no normal form.
        if (context.buffer.empty())
        {
            throw std::runtime_error(fmt::format("Sanitized key for '{}' is empty.", key));
        }
        const auto [found, inserted] = seen.try_emplace(context.buffer, key);
        // User Name and user-name both give user_name and are refused. The same key appearing
        // twice is no collision, since the first key seen equals it.
        if (!inserted && found->second != key)
        {
            throw std::runtime_error(
                fmt::format("Key collision: '{}' and '{}' both map to '{}'", found->second, key, context.buffer));
        }
        if (context.buffer != key)
        {
            context.keyRenames.emplace_back(&member->name, context.buffer);
            changed = true;
        }
    }
    // Without the deep flag, values below this object are not visited, so nested keys keep their
    // names.
    if (!context.deep)
    {
        return changed;
    }
    for (auto member = object.MemberBegin(); member != std::as_const(object).MemberEnd(); ++member)
    {
        if (member->value.IsObject())
        {
            // The call stands left of the ||, so a change already found doesn't skip the remaining
            // members.
            changed = sanitizeKeys(context, member->value, false) || changed;
        }
        else if (member->value.IsArray())
        {
            // Passing true keeps this array's own strings as they are: {"Tags": ["My Tag"]}
            // becomes {"tags": ["My Tag"]}.
            changed = sanitizeKeys(context, member->value, true) || changed;
        }
    }
    return changed;
}

// Strings directly in the array are rewritten unless inArray is set. Objects in it are entered
// whatever the deep flag says, as that flag takes effect inside sanitizeObject.
bool sanitizeArray(SanitizeContext& context, rapidjson::Value& array, bool inArray)
{
    bool changed = false;
    for (rapidjson::SizeType i = 0; i < array.Size(); ++i)
    {
        auto& element = array[i];
        if (element.IsObject() || element.IsArray())
        {
            changed = sanitizeKeys(context, element, false) || changed;
        }
        else if (element.IsString())
        {
            if (!inArray)
            {
                changed = sanitizeString(
                              context, element, fmt::format("Sanitized string at array index {} became empty", i)) ||
                          changed;
            }
        }
        else
        {
            // A number, boolean or null refuses the whole walk, so nothing recorded before it is
            // applied.
            throw std::runtime_error(fmt::format("Array element at index {} has unsupported type", i));
        }
    }
    return changed;
}

} // namespace

// Builds the name byte by byte and adds no break at capitals: userName gives username, and '
// User--Name@1. ' gives user_name1. The output is cleared first, so text must not point into it.
void normalizeName(std::string_view text, std::string& out)
{
    out.clear();
    bool lastUnderscore = false;
    for (const char c : text)
    {
        // Plain ASCII ranges keep the result independent of the locale; bytes of non-ASCII
        // characters match no branch and are dropped.
        if (c >= 'A' && c <= 'Z')
        {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
            lastUnderscore = false;
        }
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        {
            out.push_back(c);
            lastUnderscore = false;
        }
        else if (isSeparator(c))
        {
            // A dropped byte leaves lastUnderscore set, so a_@_b still gives a_b.
            if (!out.empty() && !lastUnderscore)
            {
                out.push_back('_');
                lastUnderscore = true;
            }
        }
    }
    // Runs are already collapsed, so one trailing underscore is the most there can be.
    if (!out.empty() && out.back() == '_')
    {
        out.pop_back();
    }
}

std::string normalizeName(std::string_view text)
{
    std::string out;
    normalizeName(text, out);
    return out;
}

// Keeps a reference to the allocator, so the context must not outlive the document it edits.
SanitizeContext::SanitizeContext(Normalizer normalizer,
                                 bool deepWalk,
                                 rapidjson::Document::AllocatorType& documentAllocator)
    : normalize(normalizer)
    , deep(deepWalk)
    , allocator(documentAllocator)
{
    buffer.reserve(BUFFER_RESERVE);
    keyRenames.reserve(PENDING_RESERVE);
    stringRewrites.reserve(PENDING_RESERVE);
}

// Call it once sanitizeKeys has returned and before the document changes otherwise: the recorded
// pointers lead into its tree. The texts are copied into the document's allocator, because the
// recorded strings die with the context.
void SanitizeContext::apply()
{
    for (auto& [name, text] : keyRenames)
    {
        name->SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    }
    for (auto& [value, text] : stringRewrites)
    {
        value->SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    }
}

// Picks the walk by type and is called again by it for nested objects and arrays. Only the
// outermost value can be a string or reach the throw.
bool sanitizeKeys(SanitizeContext& context, rapidjson::Value& value, bool inArray)
{
    if (value.IsObject())
    {
        return sanitizeObject(context, value);
    }
    if (value.IsArray())
    {
        return sanitizeArray(context, value, inArray);
    }
    if (value.IsString())
    {
        return sanitizeString(context, value, "Sanitized string became empty.");
    }
    throw std::runtime_error("Target must be object, array, or string");
}

TransformOp opBuilderHelperEraseCustomFields(const Reference& targetField,
                                             const OpArgs& args,
                                             const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 0);
    // An empty JSON pointer is the root.
    if (!targetField.jsonPath().empty())
    {
        throw std::runtime_error(fmt::format(
            "delete_custom_fields can only be used with the root target field '.', got '{}'", targetField.dotPath()));
    }
    const bool trace = buildCtx->isTraceable();
    auto success = detail::traceText(trace, "[{}] -> Success", buildCtx->context().opName);
    return
        [trace, success = std::move(success), schema = buildCtx->sharedValidator()](EventPtr event) -> Result<EventPtr>
    {
        // The predicate returns true for a key to drop. How much was removed isn't looked at, so
        // an event with nothing to drop succeeds too.
        event->eraseIfKey(
            [&schema](const std::string& key)
            {
                try
                {
                    return !schema->hasField(DotPath(key));
                }
                catch (const std::exception&)
                {
                    // No schema field has such a name.
                    return true;
                }
            },
            false,
            "");
        return detail::succeed(std::move(event), trace, success);
    };
}

TransformOp opBuilderHelperSanitizeFields(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 0, 1);
    const bool deep = detail::parseDeepFlag(args, 0);
    const bool trace = buildCtx->isTraceable();
    auto success = detail::traceText(trace, "[{}] -> Success", buildCtx->context().opName);
    // Ends in an open quote, which the failure branch closes after the exception's message.
    auto failure =
        detail::traceText(trace, "{} -> An error has occurred during sanitization: '", buildCtx->context().opName);
    return [trace, deep, success = std::move(success), failure = std::move(failure), path = targetField.jsonPath()](
               EventPtr event) -> Result<EventPtr>
    {
        try
        {
            // Keys are renamed in the event itself, values left byte for byte;
            // the renames are only applied once the whole walk passed.
            const bool found = event->editInPlace(
                path,
                [deep](rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator)
                {
                    SanitizeContext context(normalizeName, deep, allocator);
                    if (sanitizeKeys(context, value, false))
                    {
                        context.apply();
                    }
                });
            if (!found)
            {
                // Thrown to reach the catch below, so that a missing target and a refused walk
                // share one failure text.
                throw std::runtime_error(fmt::format("Path '{}' not found", path));
            }
        }
        catch (const std::exception& e)
        {
            return detail::fail(std::move(event), trace, failure, std::string(e.what()) + "'");
        }
        return detail::succeed(std::move(event), trace, success);
    };
}

TransformOp opBuilderHelperDiscardEvents(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 0);
    if (targetField.dotPath() != DISCARD_FIELD)
    {
        throw std::runtime_error(fmt::format("discard_event helper can only be used with target field '{}', got '{}'",
                                             DISCARD_FIELD,
                                             targetField.dotPath()));
    }
    // Read once while the helper is built and captured, so it stays fixed for all events.
    const bool clear = buildCtx->indexDiscardedEvents();
    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    auto success = detail::traceText(trace, "{} -> Success (index_discarded_events={})", opName, clear);
    auto clearFailed = detail::traceText(trace, "{} -> Failed to clear fields: ", opName);
    auto setFailed = detail::traceText(trace, "{} -> Failed to set discard field: ", opName);
    return [trace,
            clear,
            success = std::move(success),
            clearFailed = std::move(clearFailed),
            setFailed = std::move(setFailed),
            path = targetField.jsonPath()](EventPtr event) -> Result<EventPtr>
    {
        if (clear)
        {
            try
            {
                // Has to precede setBool: clearing afterwards would erase the mark as well.
                event->erase("");
            }
            catch (const std::exception& e)
            {
                return detail::fail(std::move(event), trace, clearFailed, e.what());
            }
        }
        try
        {
            event->setBool(true, path);
        }
        catch (const std::exception& e)
        {
            return detail::fail(std::move(event), trace, setFailed, e.what());
        }
        return detail::succeed(std::move(event), trace, success);
    };
}
} // namespace builder::builders
