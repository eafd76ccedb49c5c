// The configuration library's JSON helpers: compact text, members by name, pointers.
#include "json_text.hpp"

#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace manager_config
{
std::string compactJson(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

const rapidjson::Value* findMember(const rapidjson::Value& object, std::string_view name)
{
    if (!object.IsObject())
    {
        return nullptr;
    }
    // An explicit value keeps the length; a bare StringRef would decay to a
    // NUL-terminated pointer.
    const rapidjson::Value key(rapidjson::StringRef(name.data(), name.size()));
    auto member = object.FindMember(key);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

const rapidjson::Value* findValue(const rapidjson::Value& root, std::string_view pointer)
{
    if (pointer.empty())
    {
        return &root;
    }
    rapidjson::Pointer parsed(pointer.data(), pointer.size());
    return parsed.IsValid() ? parsed.Get(root) : nullptr;
}

std::string_view stringOrEmpty(const rapidjson::Value* value)
{
    if (value == nullptr || !value->IsString())
    {
        return {};
    }
    return {value->GetString(), value->GetStringLength()};
}
} // namespace manager_config
