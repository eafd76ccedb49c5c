// findKeyPath and printable, a dotted key path's value in the configuration.
#include "key_path.hpp"

#include <charconv>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace conf_tool
{
namespace
{
// Looks up a dotted key path in a RapidJSON tree and renders values as text. findKeyPath takes one
// step per piece from segments, by name in objects and through arrayIndex in arrays, and returns a
// pointer into the caller's tree. Empty pieces stay, so 'a..b' gives 'a', '' and 'b', and an empty
// path gives one empty piece. The views point into keyPath's text.
std::vector<std::string_view> segments(std::string_view keyPath)
{
    std::vector<std::string_view> parts;
    while (true)
    {
        auto dot = keyPath.find('.');
        parts.push_back(keyPath.substr(0, dot));
        if (dot == std::string_view::npos)
        {
            return parts;
        }
        keyPath.remove_prefix(dot + 1);
    }
}

// A leading zero is refused, so '0' and '10' pass but '01' does not, and each element has one
// spelling.
bool arrayIndex(std::string_view segment, rapidjson::SizeType size, rapidjson::SizeType& index)
{
    if (segment.empty() || (segment.size() > 1 && segment.front() == '0'))
    {
        return false;
    }
    auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
    // '1x' parses as 1 but stops before the end, so it fails, as do overflow and an index equal to
    // size.
    return error == std::errc() && end == segment.data() + segment.size() && index < size;
}
} // namespace

const rapidjson::Value* findKeyPath(const rapidjson::Value& root, std::string_view keyPath)
{
    const rapidjson::Value* current = &root;
    for (auto segment : segments(keyPath))
    {
        if (current->IsObject())
        {
            // The segment has no terminator of its own, so its length must be given.
            const rapidjson::Value name(rapidjson::StringRef(segment.data(), segment.size()));
            auto member = current->FindMember(name);
            if (member == current->MemberEnd())
            {
                return nullptr;
            }
            current = &member->value;
        }
        else if (current->IsArray())
        {
            rapidjson::SizeType index = 0;
            if (!arrayIndex(segment, current->Size(), index))
            {
                return nullptr;
            }
            current = &(*current)[index];
        }
        else
        {
            // Segments remain but a scalar has nothing below it.
            return nullptr;
        }
    }
    return current;
}

std::string printable(const rapidjson::Value& value)
{
    if (value.IsString())
    {
        // The explicit length keeps embedded null characters.
        return {value.GetString(), value.GetStringLength()};
    }
    if (value.IsBool())
    {
        return value.GetBool() ? "true" : "false";
    }
    if (value.IsNull())
    {
        return "null";
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}
} // namespace conf_tool
