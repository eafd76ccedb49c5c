// The schema's hints on one element: its type, list or object, through $ref and allOf.
#include "schema_hints.hpp"

#include "json_text.hpp"
#include "schema.hpp"

namespace manager_config
{
namespace
{
// Gathers what a schema node says of an element, together with what it refers to or combines
// through allOf, anyOf and oneOf, into one SchemaHints. collectSchemaHints follows references,
// notes the node's own keywords and then calls itself one level deeper through
// collectAlternatives. The type flags only accumulate, so several can be set at once, whereas the
// three pointers keep the last value met.
constexpr int kMaxReferences = 8;
// Nodes at depths 0 to 8 are read and one at 9 is dropped, which also ends alternatives that refer
// back to themselves.
constexpr int kMaxDepth = 9;

std::string_view text(const rapidjson::Value& value)
{
    return {value.GetString(), value.GetStringLength()};
}

// Walks "#/a/b" from the schema root; null when the walk fails.
const rapidjson::Value* followReference(const rapidjson::Value& reference)
{
    if (!reference.IsString() || reference.GetStringLength() < 2)
    {
        return nullptr;
    }
    auto ref = text(reference);
    if (ref.substr(0, 2) != "#/")
    {
        return nullptr;
    }
    // For "#/a/b" the loop looks up "a" and then "b" in what it found. findMember gives null for
    // anything but an object, so a path through an array fails.
    const rapidjson::Value* node = &schemaDocument();
    auto rest = ref.substr(2);
    while (true)
    {
        auto slash = rest.find('/');
        // Without a further slash the length is npos, and the token is all that remains.
        auto token = rest.substr(0, slash);
        node = findMember(*node, token);
        if (node == nullptr)
        {
            return nullptr;
        }
        if (slash == std::string_view::npos)
        {
            return node;
        }
        rest = rest.substr(slash + 1);
    }
}

void collectAlternatives(const rapidjson::Value& node, const char* keyword, SchemaHints& hints, int depth)
{
    auto member = node.FindMember(keyword);
    if (member != node.MemberEnd() && member->value.IsArray())
    {
        for (const auto& alternative : member->value.GetArray())
        {
            collectSchemaHints(&alternative, hints, depth + 1);
        }
    }
}
} // namespace

// Other names, such as "string" and "null", set no flag.
void noteTypeName(std::string_view name, SchemaHints& hints)
{
    if (name == "boolean")
        hints.isBoolean = true;
    else if (name == "integer")
        hints.isInteger = true;
    else if (name == "number")
        hints.isNumber = true;
    else if (name == "array")
        hints.isArray = true;
    else if (name == "object")
        hints.isObject = true;
}

void collectSchemaHints(const rapidjson::Value* node, SchemaHints& hints, int depth)
{
    if (node == nullptr)
    {
        return;
    }
    // The referenced node replaces the current one, so keywords written beside "$ref" are not
    // read.
    for (int followed = 0; followed < kMaxReferences && node->IsObject() && node->HasMember("$ref"); ++followed)
    {
        node = followReference((*node)["$ref"]);
        if (node == nullptr)
        {
            return;
        }
    }
    if (!node->IsObject() || depth == kMaxDepth)
    {
        return;
    }

    if (auto type = node->FindMember("type"); type != node->MemberEnd())
    {
        if (type->value.IsString())
        {
            noteTypeName(text(type->value), hints);
        }
        else if (type->value.IsArray())
        {
            for (const auto& name : type->value.GetArray())
            {
                if (name.IsString())
                {
                    // A list such as ["integer", "boolean"] sets both flags.
                    noteTypeName(text(name), hints);
                }
            }
        }
    }
    if (auto values = node->FindMember("enum"); values != node->MemberEnd() && values->value.IsArray())
    {
        hints.enumValues = &values->value;
    }
    if (auto items = node->FindMember("items"); items != node->MemberEnd())
    {
        hints.items = &items->value;
    }
    if (auto properties = node->FindMember("properties"); properties != node->MemberEnd())
    {
        hints.properties = &properties->value;
        // Having properties is enough to count as an object, even without a "type".
        hints.isObject = true;
    }
    // The alternatives come after the node's own keywords, so an "items" in an allOf entry
    // replaces the node's.
    collectAlternatives(*node, "allOf", hints, depth);
    collectAlternatives(*node, "anyOf", hints, depth);
    collectAlternatives(*node, "oneOf", hints, depth);
}

SchemaHints hintsOf(const rapidjson::Value* node)
{
    SchemaHints hints;
    collectSchemaHints(node, hints, 0);
    return hints;
}

const rapidjson::Value* findProperty(const rapidjson::Value* properties, std::string_view name)
{
    return properties == nullptr ? nullptr : findMember(*properties, name);
}
} // namespace manager_config
