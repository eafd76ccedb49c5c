// The member-by-member deep copy of a value into an allocator.
#include "jsonCopy.hpp"

namespace json
{
// Rebuilds a value inside the allocator by recursion: objects and arrays start empty and are
// filled with copies of their children. Anything else goes to the library's copying constructor,
// which ends the recursion. Each nesting level takes one call on the stack.
rapidjson::Value copyOf(const rapidjson::Value& source, rapidjson::Value::AllocatorType& allocator)
{
    using Value = rapidjson::Value;
    if (source.IsObject())
    {
        Value object(rapidjson::kObjectType);
        for (auto it = source.MemberBegin(); it != source.MemberEnd(); ++it)
        {
            object.AddMember(Value(it->name, allocator), copyOf(it->value, allocator), allocator);
        }
        return object;
    }
    if (source.IsArray())
    {
        Value array(rapidjson::kArrayType);
        // Takes room for all elements at once, so no push below has to grow the storage.
        array.Reserve(source.Size(), allocator);
        for (const auto& element : source.GetArray())
        {
            array.PushBack(copyOf(element, allocator), allocator);
        }
        return array;
    }
    return Value(source, allocator);
}
} // namespace json
