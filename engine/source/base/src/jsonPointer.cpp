// The document's operations through pointers parsed once: reads, sets, in-place edits and
// erasure on per-event paths.
#include <base/json.hpp>

#include "jsonShortString.hpp"

#include <cstring>

namespace json
{
namespace
{
using Value = rapidjson::Value;

// Whether a value holds nothing outside its own 16 bytes: no member, element
// or string copied into a pool. Byte 15 holds the high byte of its flags, in
// which 0x08 marks a copied string and 0x10 one kept inline.
bool selfContained(const Value& value) noexcept
{
    constexpr unsigned char COPY_BIT = 0x08;
    const auto flags = reinterpret_cast<const unsigned char*>(&value)[15];
    return !value.IsObject() && !value.IsArray()
           && !(value.IsString() && (flags & (COPY_BIT | detail::INLINE_BIT)) == COPY_BIT);
}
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
    // What the library's copy makes of such a value is its bytes (a constant
    // string still refers to its text), made here without the general copy
    // and its call to memcpy for an inline string: policies write such
    // constants into every event. The old value needs no freeing in a pool.
    const Value& source = value.m_document;
    if (selfContained(source))
    {
        std::memmove(static_cast<void*>(&slot), &source, sizeof(Value));
        return;
    }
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
