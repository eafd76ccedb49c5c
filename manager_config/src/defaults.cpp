// The defaults walk: the schema's defaults added where the configuration lacks a member.
#include "defaults.hpp"

#include <utility>

#include "json_text.hpp"

namespace manager_config
{
namespace
{
// Completes a configuration object from its schema by walking "properties" recursively. A property
// the instance lacks is added from its "default", or as an empty object when describesObject says
// the schema means one, so that defaults nested below it are still reached. Then each member that
// holds an object is descended into. References are resolved on the way, so `root` has to stay the
// whole schema while `node` moves down.
bool describesObject(const rapidjson::Value& schema)
{
    if (!schema.IsObject())
    {
        return false;
    }
    if (schema.HasMember("properties"))
    {
        return true;
    }
    const auto* type = findMember(schema, "type");
    return type != nullptr && type->IsString() && std::string_view(type->GetString()) == "object";
}
} // namespace

const rapidjson::Value& resolveRef(const rapidjson::Value& node, const rapidjson::Value& root)
{
    const rapidjson::Value* current = &node;
    // The schema holds no cycles; the bound only keeps a broken one finite.
    for (int followed = 0; followed < 64; ++followed)
    {
        if (!current->IsObject())
        {
            break;
        }
        const auto* ref = findMember(*current, "$ref");
        if (ref == nullptr || !ref->IsString() || ref->GetStringLength() == 0 || ref->GetString()[0] != '#')
        {
            break;
        }
        // The "#" is cut off before the lookup: "#/a/b" is searched as "/a/b", and a bare "#"
        // becomes the empty pointer, which is the root.
        const auto* target = findValue(root, std::string_view(ref->GetString() + 1, ref->GetStringLength() - 1));
        if (target == nullptr)
        {
            break;
        }
        current = target;
    }
    return *current;
}

void applyDefaults(const rapidjson::Value& node,
                   const rapidjson::Value& root,
                   rapidjson::Value& instance,
                   rapidjson::Document::AllocatorType& allocator)
{
    const auto& schema = resolveRef(node, root);
    if (!instance.IsObject() || !schema.IsObject())
    {
        return;
    }
    const auto* properties = findMember(schema, "properties");
    if (properties == nullptr || !properties->IsObject() || properties->ObjectEmpty())
    {
        return;
    }
    for (const auto& property : properties->GetObject())
    {
        const auto& resolved = resolveRef(property.value, root);
        auto member = instance.FindMember(property.name);
        // Against a const end: two member iterators make rapidjson's == ambiguous in C++20.
        if (member == std::as_const(instance).MemberEnd())
        {
            const rapidjson::Value* fallback = nullptr;
            if (property.value.IsObject())
            {
                // A default written beside a property's "$ref" wins over the one in the definition
                // it refers to.
                fallback = findMember(property.value, "default");
            }
            if (fallback == nullptr && resolved.IsObject())
            {
                fallback = findMember(resolved, "default");
            }
            rapidjson::Value added;
            if (fallback != nullptr)
            {
                added.CopyFrom(*fallback, allocator);
            }
            else if (describesObject(resolved))
            {
                added.SetObject();
            }
            else
            {
                // With neither a default nor an object schema the option stays absent.
                continue;
            }
            instance.AddMember(rapidjson::Value(property.name, allocator), added, allocator);
            // AddMember may move the member array, so the new member is looked up instead of
            // reusing the old iterator.
            member = instance.FindMember(property.name);
        }
        // This also covers members that were already present and defaults just copied, so a partly
        // filled object gets its remaining options.
        if (member->value.IsObject())
        {
            applyDefaults(resolved, root, member->value, allocator);
        }
    }
}
} // namespace manager_config
