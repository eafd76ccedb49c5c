// The schema compiler: each keyword of a draft-04 schema checked and turned into a node.
#include "compiledSchema.hpp"

#include <stdexcept>
#include <string_view>

#include "jsonValue.hpp"
#include "pointer.hpp"

namespace kconf_validator
{
namespace
{
[[noreturn]] void invalid(const std::string& pointer, const std::string& what)
{
    throw std::runtime_error("invalid schema at '" + pointer + "': " + what);
}

const rapidjson::Value* member(const rapidjson::Value& object, const char* name)
{
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

std::string_view text(const rapidjson::Value& value)
{
    return {value.GetString(), value.GetStringLength()};
}

std::optional<std::size_t> count(const rapidjson::Value& schema, const char* keyword, const std::string& pointer)
{
    const auto* value = member(schema, keyword);
    if (value == nullptr)
    {
        return std::nullopt;
    }
    if (!value->IsUint64())
    {
        invalid(pointer, std::string("'") + keyword + "' must be a non-negative integer");
    }
    return static_cast<std::size_t>(value->GetUint64());
}

const rapidjson::Value* number(const rapidjson::Value& schema, const char* keyword, const std::string& pointer)
{
    const auto* value = member(schema, keyword);
    if (value != nullptr && !value->IsNumber())
    {
        invalid(pointer, std::string("'") + keyword + "' must be a number");
    }
    return value;
}

bool flag(const rapidjson::Value& schema, const char* keyword, const std::string& pointer, bool otherwise)
{
    const auto* value = member(schema, keyword);
    if (value == nullptr)
    {
        return otherwise;
    }
    if (!value->IsBool())
    {
        invalid(pointer, std::string("'") + keyword + "' must be a boolean");
    }
    return value->GetBool();
}

unsigned typeBit(std::string_view name, const std::string& pointer)
{
    for (const auto type : {JsonType::Null,
                            JsonType::Boolean,
                            JsonType::Object,
                            JsonType::Array,
                            JsonType::String,
                            JsonType::Number,
                            JsonType::Integer})
    {
        if (name == typeName(type))
        {
            return static_cast<unsigned>(type);
        }
    }
    invalid(pointer, "unknown type '" + std::string(name) + "'");
}

std::size_t propertySlot(Node& node, std::string_view name)
{
    const auto [it, added] = node.propertyIndex.try_emplace(std::string(name), node.properties.size());
    if (added)
    {
        node.properties.emplace_back().name = std::string(name);
    }
    return it->second;
}

// Members whose values are schemas, for the walk that finds every "id".
template<typename Visit>
void forEachSubschema(const rapidjson::Value& schema, const std::string& pointer, Visit&& visit)
{
    for (const char* keyword : {"properties", "patternProperties", "definitions", "dependencies"})
    {
        if (const auto* map = member(schema, keyword); map != nullptr && map->IsObject())
        {
            for (const auto& entry : map->GetObject())
            {
                if (entry.value.IsObject())
                {
                    visit(entry.value, pointer + "/" + keyword + "/" + escapeToken(text(entry.name)));
                }
            }
        }
    }
    for (const char* keyword : {"items", "additionalItems", "additionalProperties", "not"})
    {
        if (const auto* sub = member(schema, keyword); sub != nullptr && sub->IsObject())
        {
            visit(*sub, pointer + "/" + keyword);
        }
    }
    for (const char* keyword : {"items", "allOf", "anyOf", "oneOf"})
    {
        if (const auto* list = member(schema, keyword); list != nullptr && list->IsArray())
        {
            for (rapidjson::SizeType i = 0; i < list->Size(); ++i)
            {
                if ((*list)[i].IsObject())
                {
                    visit((*list)[i], pointer + "/" + keyword + "/" + std::to_string(i));
                }
            }
        }
    }
}
} // namespace

const Node& Node::target() const
{
    const Node* node = this;
    while (node->ref != nullptr)
    {
        node = node->ref;
    }
    return *node;
}

CompiledSchema::CompiledSchema(const rapidjson::Value& schema)
{
    m_document.CopyFrom(schema, m_document.GetAllocator());
    if (!m_document.IsObject())
    {
        invalid("", "a schema must be an object");
    }
    if (const auto* id = member(m_document, "id"); id != nullptr && id->IsString())
    {
        m_baseUri = withoutFragment(resolveUri("", text(*id)));
    }
    collectIds(m_document, "", "");
    m_root = compile(m_document, "", "");
    finish();
}

void CompiledSchema::collectIds(const rapidjson::Value& schema, const std::string& pointer, const std::string& base)
{
    auto here = base;
    if (const auto* id = member(schema, "id"); id != nullptr && id->IsString())
    {
        const auto uri = resolveUri(base, text(*id));
        here = withoutFragment(uri);
        m_ids.try_emplace(uri, Located {&schema, pointer, here});
        m_ids.try_emplace(here, Located {&schema, pointer, here});
    }
    forEachSubschema(schema,
                     pointer,
                     [this, &here](const rapidjson::Value& sub, const std::string& subPointer)
                     { collectIds(sub, subPointer, here); });
}

Node* CompiledSchema::compile(const rapidjson::Value& schema, const std::string& pointer, const std::string& base)
{
    if (!schema.IsObject())
    {
        invalid(pointer, "a schema must be an object");
    }
    if (const auto found = m_compiled.find(&schema); found != m_compiled.end())
    {
        return found->second;
    }
    auto& node = m_nodes.emplace_back();
    m_compiled.emplace(&schema, &node);
    node.pointer = pointer;

    auto here = base;
    if (const auto* id = member(schema, "id"); id != nullptr)
    {
        if (!id->IsString())
        {
            invalid(pointer, "'id' must be a string");
        }
        here = withoutFragment(resolveUri(base, text(*id)));
    }
    if (const auto* definitions = member(schema, "definitions"); definitions != nullptr)
    {
        if (!definitions->IsObject())
        {
            invalid(pointer, "'definitions' must be an object");
        }
        for (const auto& entry : definitions->GetObject())
        {
            compile(entry.value, pointer + "/definitions/" + escapeToken(text(entry.name)), here);
        }
    }
    if (const auto* ref = member(schema, "$ref"); ref != nullptr)
    {
        if (!ref->IsString())
        {
            invalid(pointer, "'$ref' must be a string");
        }
        node.trivial = false;
        m_pendingRefs.push_back({&node, std::string(text(*ref)), here});
        return &node;
    }
    compileKeywords(node, schema, here);
    return &node;
}

void CompiledSchema::compileKeywords(Node& node, const rapidjson::Value& schema, const std::string& base)
{
    const auto& pointer = node.pointer;
    if (const auto* type = member(schema, "type"); type != nullptr)
    {
        if (type->IsString())
        {
            node.types = typeBit(text(*type), pointer);
        }
        else if (type->IsArray())
        {
            for (const auto& name : type->GetArray())
            {
                if (!name.IsString())
                {
                    invalid(pointer, "'type' must hold type names");
                }
                node.types |= typeBit(text(name), pointer);
            }
        }
        else
        {
            invalid(pointer, "'type' must be a string or an array");
        }
    }
    if (const auto* values = member(schema, "enum"); values != nullptr)
    {
        if (!values->IsArray())
        {
            invalid(pointer, "'enum' must be an array");
        }
        node.enumValues = values;
    }

    node.multipleOf = number(schema, "multipleOf", pointer);
    if (node.multipleOf != nullptr && !(node.multipleOf->GetDouble() > 0))
    {
        invalid(pointer, "'multipleOf' must be above 0");
    }
    node.minimum = number(schema, "minimum", pointer);
    node.maximum = number(schema, "maximum", pointer);
    node.exclusiveMinimum = flag(schema, "exclusiveMinimum", pointer, false);
    node.exclusiveMaximum = flag(schema, "exclusiveMaximum", pointer, false);

    node.minLength = count(schema, "minLength", pointer);
    node.maxLength = count(schema, "maxLength", pointer);
    if (const auto* pattern = member(schema, "pattern"); pattern != nullptr)
    {
        if (!pattern->IsString())
        {
            invalid(pointer, "'pattern' must be a string");
        }
        try
        {
            node.pattern.emplace(text(*pattern));
        }
        catch (const std::runtime_error& e)
        {
            invalid(pointer, e.what());
        }
    }

    compileArrayKeywords(node, schema, base);
    compileObjectKeywords(node, schema, base);

    for (auto [keyword, list] : {std::pair {"allOf", &node.allOf}, {"anyOf", &node.anyOf}, {"oneOf", &node.oneOf}})
    {
        if (const auto* schemas = member(schema, keyword); schemas != nullptr)
        {
            if (!schemas->IsArray() || schemas->Empty())
            {
                invalid(pointer, std::string("'") + keyword + "' must be a non-empty array");
            }
            for (rapidjson::SizeType i = 0; i < schemas->Size(); ++i)
            {
                list->push_back(compile((*schemas)[i], pointer + "/" + keyword + "/" + std::to_string(i), base));
            }
        }
    }
    if (const auto* notSchema = member(schema, "not"); notSchema != nullptr)
    {
        node.notSchema = compile(*notSchema, pointer + "/not", base);
    }

    node.trivial = node.types == 0 && node.enumValues == nullptr && node.multipleOf == nullptr
                   && node.minimum == nullptr && node.maximum == nullptr && !node.minLength && !node.maxLength
                   && !node.pattern && node.itemsList == nullptr && !node.tupleItems && !node.minItems
                   && !node.maxItems && !node.uniqueItems && node.properties.empty()
                   && node.patternProperties.empty() && node.additionalPropertiesAllowed
                   && node.additionalProperties == nullptr && !node.minProperties && !node.maxProperties
                   && node.allOf.empty() && node.anyOf.empty() && node.oneOf.empty() && node.notSchema == nullptr;
}

void CompiledSchema::compileArrayKeywords(Node& node, const rapidjson::Value& schema, const std::string& base)
{
    const auto& pointer = node.pointer;
    if (const auto* items = member(schema, "items"); items != nullptr)
    {
        if (items->IsObject())
        {
            node.itemsList = compile(*items, pointer + "/items", base);
        }
        else if (items->IsArray())
        {
            node.tupleItems = true;
            for (rapidjson::SizeType i = 0; i < items->Size(); ++i)
            {
                node.itemsTuple.push_back(compile((*items)[i], pointer + "/items/" + std::to_string(i), base));
            }
        }
        else
        {
            invalid(pointer, "'items' must be a schema or an array of schemas");
        }
    }
    node.additionalItems = additionalSchema(schema, "additionalItems", node, base, node.additionalItemsAllowed);
    node.minItems = count(schema, "minItems", pointer);
    node.maxItems = count(schema, "maxItems", pointer);
    node.uniqueItems = flag(schema, "uniqueItems", pointer, false);
}

void CompiledSchema::compileObjectKeywords(Node& node, const rapidjson::Value& schema, const std::string& base)
{
    const auto& pointer = node.pointer;
    if (const auto* properties = member(schema, "properties"); properties != nullptr)
    {
        if (!properties->IsObject())
        {
            invalid(pointer, "'properties' must be an object");
        }
        for (const auto& entry : properties->GetObject())
        {
            const auto slot = propertySlot(node, text(entry.name));
            node.properties[slot].schema =
                compile(entry.value, pointer + "/properties/" + escapeToken(text(entry.name)), base);
        }
    }
    if (const auto* required = member(schema, "required"); required != nullptr)
    {
        if (!required->IsArray())
        {
            invalid(pointer, "'required' must be an array");
        }
        for (const auto& name : required->GetArray())
        {
            if (!name.IsString())
            {
                invalid(pointer, "'required' must hold names");
            }
            node.properties[propertySlot(node, text(name))].required = true;
            node.hasRequired = true;
        }
    }
    if (const auto* dependencies = member(schema, "dependencies"); dependencies != nullptr)
    {
        if (!dependencies->IsObject())
        {
            invalid(pointer, "'dependencies' must be an object");
        }
        for (const auto& entry : dependencies->GetObject())
        {
            const auto source = propertySlot(node, text(entry.name));
            node.hasDependencies = true;
            if (entry.value.IsArray())
            {
                node.properties[source].hasNameDependencies = true;
                for (const auto& name : entry.value.GetArray())
                {
                    if (!name.IsString())
                    {
                        invalid(pointer, "'dependencies' must hold names or schemas");
                    }
                    const auto target = propertySlot(node, text(name));
                    node.properties[source].dependencyTargets.push_back(target);
                }
            }
            else
            {
                node.properties[source].dependencySchema =
                    compile(entry.value, pointer + "/dependencies/" + escapeToken(text(entry.name)), base);
            }
        }
    }
    if (const auto* patterns = member(schema, "patternProperties"); patterns != nullptr)
    {
        if (!patterns->IsObject())
        {
            invalid(pointer, "'patternProperties' must be an object");
        }
        for (const auto& entry : patterns->GetObject())
        {
            const auto at = pointer + "/patternProperties/" + escapeToken(text(entry.name));
            try
            {
                Pattern pattern(text(entry.name));
                node.patternProperties.emplace_back(std::move(pattern), compile(entry.value, at, base));
            }
            catch (const std::runtime_error& e)
            {
                invalid(at, e.what());
            }
        }
    }
    node.additionalProperties = additionalSchema(schema, "additionalProperties", node, base, node.additionalPropertiesAllowed);
    node.minProperties = count(schema, "minProperties", pointer);
    node.maxProperties = count(schema, "maxProperties", pointer);
}

const Node* CompiledSchema::additionalSchema(
    const rapidjson::Value& schema, const char* keyword, const Node& node, const std::string& base, bool& allowed)
{
    const auto* additional = member(schema, keyword);
    if (additional == nullptr)
    {
        return nullptr;
    }
    if (additional->IsBool())
    {
        allowed = additional->GetBool();
        return nullptr;
    }
    return compile(*additional, node.pointer + "/" + keyword, base);
}

const Node* CompiledSchema::resolveRef(const std::string& reference, const std::string& base, const std::string& at)
{
    const auto uri = resolveUri(base, reference);
    const auto hash = uri.find('#');
    const auto fragment = hash == std::string::npos ? std::string_view {} : std::string_view(uri).substr(hash + 1);
    if (!fragment.empty() && fragment[0] != '/')
    {
        // A location-independent id such as "#foo".
        const auto named = m_ids.find(uri);
        if (named == m_ids.end())
        {
            invalid(at, "reference '" + reference + "' names no schema");
        }
        return compile(*named->second.value, named->second.pointer, named->second.base);
    }
    const auto document = withoutFragment(uri);
    Located where {&m_document, "", m_baseUri};
    if (!document.empty() && document != m_baseUri)
    {
        const auto found = m_ids.find(document);
        if (found == m_ids.end())
        {
            invalid(at, "reference '" + reference + "' is outside the schema");
        }
        where = found->second;
    }
    const auto tokens = fragmentTokens(fragment);
    if (!tokens)
    {
        invalid(at, "reference '" + reference + "' is not a JSON pointer");
    }
    const auto* target = resolveTokens(*where.value, *tokens);
    if (target == nullptr)
    {
        invalid(at, "reference '" + reference + "' leads nowhere");
    }
    return compile(*target, where.pointer + pointerFromTokens(*tokens), where.base);
}

void CompiledSchema::finish()
{
    while (!m_pendingRefs.empty())
    {
        auto pending = std::move(m_pendingRefs.back());
        m_pendingRefs.pop_back();
        pending.node->ref = resolveRef(pending.reference, pending.base, pending.node->pointer);
    }
    for (const auto& node : m_nodes)
    {
        const Node* current = &node;
        for (std::size_t steps = 0; current->ref != nullptr; ++steps)
        {
            if (steps > m_nodes.size())
            {
                invalid(node.pointer, "'$ref' loops back to itself");
            }
            current = current->ref;
        }
    }
}
} // namespace kconf_validator
