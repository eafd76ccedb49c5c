// one_of, is_key_of, has_only_keys and has_any_bit: set lookups by literal or field.
#include "builders/helpers/membership.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "builders/helpers/common.hpp"
#include "builders/helpers/filterCommon.hpp"

namespace builder::builders::opfilter
{
namespace
{
using base::result::Result;

// The is_transparent tag, together with std::equal_to<>, lets KeySet::find take a string_view.
// Member names can then be looked up without building a std::string for each one.
struct TextHash
{
    using is_transparent = void;
    // The standard guarantees that a string and a string_view with the same text hash alike.
    // Hashing both through string_view therefore finds the stored strings.
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view> {}(text); }
};
using KeySet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Wraps the text without copying it, so the result must not outlive the name. The explicit size
// means the text needs no terminating null.
rapidjson::Value memberName(std::string_view name)
{
    return rapidjson::Value(rapidjson::StringRef(name.data(), name.size()));
}

// "0x"-prefixed or bare hexadecimal text of 1 to 16 digits.
std::optional<std::uint64_t> hexOf(std::string_view text)
{
    // The size test makes sure something is left after the prefix. "0x1F" becomes "1F", while a
    // bare "0x" keeps its prefix and is refused in the loop at the 'x'.
    if (text.size() > 2 && (text.starts_with("0x") || text.starts_with("0X")))
    {
        text.remove_prefix(2);
    }
    // Sixteen hexadecimal digits fill exactly 64 bits, so the shift in the loop cannot push out a
    // set bit. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 16)
    {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text)
    {
        int digit = 0;
        if (c >= '0' && c <= '9')
        {
            digit = c - '0';
        }
        else if (c >= 'a' && c <= 'f')
        {
            digit = c - 'a' + 10;
        }
        else if (c >= 'A' && c <= 'F')
        {
            digit = c - 'A' + 10;
        }
        else
        {
            return std::nullopt;
        }
        // Each digit adds four bits from the right: "1F" gives 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// A hexadecimal text, or an integer that fits unsigned 64 bits.
std::optional<std::uint64_t> bitsOf(const rapidjson::Value& value)
{
    // Text is read as hexadecimal even if it looks decimal, so the string "10" means 16 while the
    // number 10 means ten.
    if (value.IsString())
    {
        return hexOf(json::stringView(value));
    }
    // True for whole numbers from 0 up to the largest uint64_t. Negative numbers and those stored
    // as floating point, such as 5.0, fall through to nullopt.
    if (value.IsUint64())
    {
        return value.GetUint64();
    }
    return std::nullopt;
}
} // namespace

// Succeeds when the target equals an element of the array. Exactly one of list and reference is
// set here, and the returned filter relies on that. A literal of the wrong type throws at build
// time, whereas a referenced field can only be judged per event.
FilterOp opBuilderHelperMatchValue(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(opArgs, 1);
    std::shared_ptr<const json::Json> list;
    std::optional<rapidjson::Pointer> reference;
    if (opArgs[0]->isValue())
    {
        auto value = detail::asValue(opArgs, 0)->value();
        if (!value.isArray())
        {
            throw std::runtime_error(
                fmt::format("Expected 'array' type for parameter 1, got '{}'", value.typeName()));
        }
        // Kept behind a shared_ptr so that copying the filter does not copy the array.
        list = std::make_shared<const json::Json>(std::move(value));
    }
    else
    {
        reference = pointerOf(*detail::asReference(opArgs, 0));
    }

    const auto& name = buildCtx->context().opName;
    const bool trace = buildCtx->isTraceable();
    // The messages are formatted now and captured as strings, so the filter holds no reference to
    // the build context or to targetField.
    return [trace,
            pointer = pointerOf(targetField),
            list = std::move(list),
            reference = std::move(reference),
            success = detail::traceText(trace, "[{}] -> Success", name),
            notFound =
                detail::traceText(trace, "[{}] -> Failure: Target field '{}' not found", name, targetField.dotPath()),
            referenceNotFound = detail::traceText(trace, "[{}] -> Failure: Reference not found", name),
            notArray = detail::traceText(trace, "[{}] -> Failure: Reference is not an array", name),
            failure = detail::traceText(trace, "[{}] -> Failure", name)](const Event& event) -> Result<bool>
    {
        const auto* target = event->at(pointer);
        if (target == nullptr)
        {
            return detail::fail(false, trace, notFound);
        }
        // The reference is dereferenced only when there is no literal list, which is the one case
        // where it is set. Both branches yield a pointer to existing data, so the array is not
        // copied.
        const auto* elements = list ? &rootOf(*list) : event->at(*reference);
        if (elements == nullptr)
        {
            return detail::fail(false, trace, referenceNotFound);
        }
        if (!elements->IsArray())
        {
            return detail::fail(false, trace, notArray);
        }
        const auto array = elements->GetArray();
        // Compares whole values, including nested ones, and the order of an object's members does
        // not matter. The string "1" does not equal the number 1. An empty array has no match and
        // so the filter fails.
        if (std::any_of(array.begin(), array.end(), [target](const auto& element) { return element == *target; }))
        {
            return detail::succeed(true, trace, success);
        }
        return detail::fail(false, trace, failure);
    };
}

// Here the target holds the name and the argument holds the object to search, given as a literal
// or as a field read per event.
FilterOp opBuilderHelperMatchKey(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(opArgs, 1);
    std::shared_ptr<const json::Json> object;
    std::optional<rapidjson::Pointer> reference;
    if (opArgs[0]->isValue())
    {
        auto value = detail::asValue(opArgs, 0)->value();
        if (!value.isObject())
        {
            throw std::runtime_error(
                fmt::format("Expected 'object' type for parameter 1, got '{}'", value.typeName()));
        }
        object = std::make_shared<const json::Json>(std::move(value));
    }
    else
    {
        const auto& field = *detail::asReference(opArgs, 0);
        const auto type = detail::schemaTypeToken(buildCtx->validator(), field.dotPath());
        // A null token means the schema does not know the field. That is accepted at build time,
        // and the object check in the filter decides for each event.
        if (type && type->type() != schemf::Type::OBJECT)
        {
            throw std::runtime_error(fmt::format("Expected a reference of an object but got reference '{}' which is of type '{}",
                                                 field.dotPath(),
                                                 schemf::typeToStr(type->type())));
        }
        reference = pointerOf(field);
    }

    const auto& name = buildCtx->context().opName;
    const bool trace = buildCtx->isTraceable();
    return [trace,
            pointer = pointerOf(targetField),
            object = std::move(object),
            reference = std::move(reference),
            notString = detail::traceText(
                trace, "[{}] -> Failure: Target field '{}' is not a string", name, targetField.dotPath()),
            notFound =
                detail::traceText(trace, "[{}] -> Failure: Target field '{}' not found", name, targetField.dotPath()),
            referenceNotFound = detail::traceText(trace, "[{}] -> Failure: Reference not found", name),
            notObject = detail::traceText(trace, "[{}] -> Failure: Reference is not an object", name),
            absent = detail::traceText(
                trace, "[{}] -> Failure: Object does not contain '{}'", name, targetField.dotPath()),
            success = detail::traceText(trace, "[{}] -> Success", name)](const Event& event) -> Result<bool>
    {
        // The key is a view into the event, which is const here, so it stays valid for the search
        // below without a copy.
        const auto [status, key] = event->readStringView(pointer);
        if (status == json::Json::Missing)
        {
            return detail::fail(false, trace, notFound);
        }
        if (status == json::Json::NotString)
        {
            return detail::fail(false, trace, notString);
        }
        // As in opBuilderHelperMatchValue, exactly one of the two sources is set, so dereferencing
        // the reference is sound when object is null.
        const auto* members = object ? &rootOf(*object) : event->at(*reference);
        if (members == nullptr)
        {
            return detail::fail(false, trace, referenceNotFound);
        }
        // FindMember may only be called on an object, so this test has to come before it.
        if (!members->IsObject())
        {
            return detail::fail(false, trace, notObject);
        }
        // The whole text is one member name, dots and slashes included.
        if (members->FindMember(memberName(key)) == members->MemberEnd())
        {
            return detail::fail(false, trace, absent);
        }
        return detail::succeed(true, trace, success);
    };
}

// Passes when each member name of the target object is in the list. A literal list becomes a hash
// set at build time, while a referenced list is scanned in place for each event.
FilterOp opBuilderHelperKeysExistInList(const Reference& targetField,
                                        const OpArgs& opArgs,
                                        const BuildCtxPtr& buildCtx)
{
    utils::assertSize(opArgs, 1);
    const auto& name = buildCtx->context().opName;
    KeySet allowed;
    std::optional<rapidjson::Pointer> reference;
    if (opArgs[0]->isValue())
    {
        const auto value = detail::asValue(opArgs, 0)->value();
        const auto elements = value.getArray();
        if (!elements)
        {
            throw std::runtime_error(fmt::format("Expected 'array' value but got '{}'", value.typeName()));
        }
        // Every element must be a string or the build stops. Names listed twice collapse into one
        // entry, which changes nothing, because a member name may occur only once anyway.
        for (const auto& element : *elements)
        {
            auto key = element.getString();
            if (!key)
            {
                throw std::runtime_error(
                    fmt::format("{} function: expected a string array but found {}", name, element.str()));
            }
            allowed.insert(std::move(*key));
        }
    }
    else
    {
        const auto& field = *detail::asReference(opArgs, 0);
        // A field without a known JSON type in the schema is let through. Its elements are then
        // checked one by one when an event arrives.
        if (const auto type = detail::schemaJsonType(buildCtx->validator(), field.dotPath());
            type && *type != json::Json::Type::String)
        {
            throw std::runtime_error(
                fmt::format("Expected array of 'string' but got array of '{}'", json::typeToString(*type)));
        }
        reference = pointerOf(field);
    }

    const bool trace = buildCtx->isTraceable();
    return [notObject = detail::traceText(trace,
                                          "[{}] -> Failure: Target field '{}' not found or is not a json object",
                                          name,
                                          targetField.dotPath()),
            notArray = detail::traceText(trace, "[{}] -> Failure: Reference not found or is not an array", name),
            notString = detail::traceText(trace, "[{}] -> Failure: Element in array is not a string", name),
            missing = detail::traceText(
                trace, "[{}] -> Failure: There are keys in the target field that are missing from the list", name),
            success = detail::traceText(trace, "[{}] -> Success", name),
            trace,
            pointer = pointerOf(targetField),
            reference = std::move(reference),
            allowed = std::move(allowed)](const Event& event) -> Result<bool>
    {
        const auto* target = event->at(pointer);
        if (target == nullptr || !target->IsObject())
        {
            return detail::fail(false, trace, notObject);
        }
        // Stays null for a literal list, which tells the loop below that the hash set is the only
        // source.
        const rapidjson::Value* listed = nullptr;
        if (reference)
        {
            listed = event->at(*reference);
            if (listed == nullptr || !listed->IsArray())
            {
                return detail::fail(false, trace, notArray);
            }
            // All elements are checked before any comparison, because the search below reads each
            // one as a string. One element of another type fails the filter even if the member
            // names are all listed.
            for (const auto& element : listed->GetArray())
            {
                if (!element.IsString())
                {
                    return detail::fail(false, trace, notString);
                }
            }
        }
        // Each listed name is used up once: every member name must be listed
        // and none may repeat. Read in place rather than copying the list.
        const auto members = target->GetObject();
        // With the list "a", "b", "c", a target with members a and b passes and one with a and d
        // fails at d. A target with no members passes, since the loop body never runs.
        for (auto member = members.begin(); member != members.end(); ++member)
        {
            const auto key = json::stringView(member->name);
            // With a referenced list the set is empty, so this misses and the array is searched
            // instead.
            bool known = allowed.find(key) != allowed.end();
            if (!known && listed != nullptr)
            {
                const auto array = listed->GetArray();
                known = std::any_of(
                    array.begin(), array.end(), [key](const auto& element) { return json::stringView(element) == key; });
            }
            // The range ends just before the current member, so a name is not counted against
            // itself. JSON text may repeat a name and rapidjson keeps both members, so for a, a
            // the second one fails. The cost grows with the square of the member count.
            const bool repeated = std::any_of(
                members.begin(), member, [key](const auto& earlier) { return json::stringView(earlier.name) == key; });
            if (!known || repeated)
            {
                return detail::fail(false, trace, missing);
            }
        }
        return detail::succeed(true, trace, success);
    };
}

// Passes when the target shares at least one set bit with the mask. The mask is a literal and is
// converted once here; the target goes through the same bitsOf for each event, so both accept the
// same forms.
FilterOp opBuilderHelperBinaryAnd(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(opArgs, 1);
    utils::assertValue(opArgs, 0);
    const auto& name = buildCtx->context().opName;
    const auto value = detail::asValue(opArgs, 0)->value();
    // bitsOf returns a plain number, so nothing keeps pointing into the local value once this
    // function returns.
    const auto mask = bitsOf(rootOf(value));
    if (!mask)
    {
        throw std::runtime_error(fmt::format(
            "{} function: Mask '{}' is not a valid hexadecimal string or non-negative integer (up to 64 bits)",
            name,
            opArgs[0]->text()));
    }
    // Anything combined with 0 gives 0, so such a filter could never pass. It is refused at build
    // time instead of failing for every event.
    if (*mask == 0)
    {
        throw std::runtime_error(fmt::format("{} function: Mask cannot be 0", name));
    }

    const bool trace = buildCtx->isTraceable();
    return [mask = *mask,
            success = detail::traceText(trace, "[{}] -> Success", name),
            notFound =
                detail::traceText(trace, "[{}] -> Failure: Target field '{}' not found", name, targetField.dotPath()),
            notBits = detail::traceText(
                trace,
                "[{}] -> Failure: Target field '{}' is not a hexadecimal string or a non-negative integer",
                name,
                targetField.dotPath()),
            noBit = detail::traceText(trace, "[{}] -> Failure: No bit of the mask is set", name),
            trace,
            pointer = pointerOf(targetField)](const Event& event) -> Result<bool>
    {
        const auto* target = event->at(pointer);
        if (target == nullptr)
        {
            return detail::fail(false, trace, notFound);
        }
        // An empty result means the field exists but is neither hexadecimal text nor a
        // non-negative integer. That gets its own message, apart from a missing field.
        const auto bits = bitsOf(*target);
        if (!bits)
        {
            return detail::fail(false, trace, notBits);
        }
        // One common bit is enough: mask 0x6 with target 0x4 leaves 0x4 and passes, while target
        // 0x9 leaves 0 and fails.
        if ((*bits & mask) == 0)
        {
            return detail::fail(false, trace, noBit);
        }
        return detail::succeed(true, trace, success);
    };
}
} // namespace builder::builders::opfilter
