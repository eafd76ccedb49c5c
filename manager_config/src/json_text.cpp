#include "json_text.hpp"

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
} // namespace manager_config
