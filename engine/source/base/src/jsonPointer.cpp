// The document's operations through pointers parsed once: reads, sets, in-place edits and
// erasure on per-event paths.
#include <base/json.hpp>

#include "jsonShortString.hpp"

namespace json
{
namespace
{
using Value = rapidjson::Value;
} // namespace

// Flattened as Json::find is, for the same reason.
__attribute__((flatten)) rapidjson::Value&
memberFor(rapidjson::Value& value, std::string_view name, rapidjson::Document::AllocatorType& allocator)
{
    if (!value.IsObject())
    {
        value.SetObject();
    }
    else if (auto* member = findMember(value, name); member != nullptr)
    {
        return member->value;
    }
    return addNullMember(value, name, allocator);
}

Json::Type typeOf(const rapidjson::Value& value) noexcept
{
    switch (value.GetType())
    {
        case rapidjson::kObjectType: return Json::Type::Object;
        case rapidjson::kArrayType: return Json::Type::Array;
        case rapidjson::kStringType: return Json::Type::String;
        case rapidjson::kNumberType: return Json::Type::Number;
        case rapidjson::kFalseType:
        case rapidjson::kTrueType: return Json::Type::Boolean;
        default: return Json::Type::Null;
    }
}

void Json::set(const rapidjson::Pointer& pointer, const Json& value)
{
    auto& slot = create(pointer);
    Value copy(value.m_document, allocator());
    slot = copy;
}

void Json::setObject(const rapidjson::Pointer& pointer)
{
    create(pointer).SetObject();
}

bool Json::editInPlace(const rapidjson::Pointer& pointer,
                       const std::function<void(rapidjson::Value&, rapidjson::Document::AllocatorType&)>& edit)
{
    auto* value = find(pointer);
    if (value == nullptr)
    {
        return false;
    }
    edit(*value, allocator());
    return true;
}

bool Json::erase(const rapidjson::Pointer& pointer)
{
    const auto count = pointer.GetTokenCount();
    if (count == 0)
    {
        m_document.SetNull();
        return true;
    }
    const auto* tokens = pointer.GetTokens();
    auto* value = find(rapidjson::Pointer(tokens, count - 1));
    if (value == nullptr)
    {
        return false;
    }
    const auto& last = tokens[count - 1];
    if (value->IsObject())
    {
        auto* member = findMember(*value, std::string_view(last.name, last.length));
        if (member == nullptr)
        {
            return false;
        }
        value->EraseMember(value->MemberBegin() + (member - &*value->MemberBegin()));
        return true;
    }
    if (value->IsArray() && last.index != rapidjson::kPointerInvalidIndex && last.index < value->Size())
    {
        value->Erase(value->Begin() + last.index);
        return true;
    }
    return false;
}
} // namespace json
