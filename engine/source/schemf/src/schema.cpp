// Loads the schema's fields from its document and walks dotted paths, array indexes
// included, to a field.
#include <schemf/schema.hpp>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "typeTable.hpp"

namespace schemf
{
namespace
{
// Keeps the fields as a tree of property maps and resolves dotted paths in it. load turns each
// entry into a Field and hands it to addField, which creates absent parents. Lookups share walk,
// which reports how it ended without raising; found turns that result into a field or an
// exception, while hasField only reads the status. allDigits recognises the last path part as an
// array index.
bool allDigits(const std::string& part)
{
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where the lookup walk ended.
struct Walk
{
    enum class Status
    {
        FOUND,
        NO_PARTS,
        MISSING,
        NOT_OBJECT
    };
    // The pointers below are borrowed: use the result before the field maps change or the path
    // goes away.
    Status status;
    // The field found (FOUND), or the one that could not be descended into.
    const Field* field {nullptr};
    // FOUND: an index part stands for an element of the field.
    bool element {false};
    // MISSING: the part not found.
    const std::string* part {nullptr};
};

Walk walk(const Field::Properties& root, const DotPath& path)
{
    const auto& parts = path.parts();
    if (parts.empty())
    {
        return {Walk::Status::NO_PARTS};
    }
    const Field::Properties* current = &root;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        auto it = current->find(parts[i]);
        if (it == current->end())
        {
            return {Walk::Status::MISSING, nullptr, false, &parts[i]};
        }
        const Field& field = it->second;
        // Tested before hasProperties, because the last field needs no properties of its own.
        if (i + 1 == parts.size())
        {
            return {Walk::Status::FOUND, &field};
        }
        // For "tags.0" the walk stops at "tags" with element set. This precedes the object test,
        // so a field without properties can be indexed too. Only the last part is read as an
        // index.
        if (i + 2 == parts.size() && allDigits(parts[i + 1]))
        {
            return {Walk::Status::FOUND, &field, true};
        }
        if (!hasProperties(field.type()))
        {
            return {Walk::Status::NOT_OBJECT, &field};
        }
        current = &field.getProperties();
    }
    return {Walk::Status::NO_PARTS};
}

// The found field, or the walk's error raised.
const Field& found(const Walk& result, const DotPath& path)
{
    switch (result.status)
    {
        case Walk::Status::FOUND: return *result.field;
        case Walk::Status::NO_PARTS:
            throw std::runtime_error(fmt::format("Field '{}' does not exist.", path.str()));
        case Walk::Status::MISSING:
            throw std::runtime_error(fmt::format("Field '{}' does not exist in '{}'", *result.part, path.str()));
        // getProperties throws here because walk gives NOT_OBJECT only when hasProperties is
        // false, so control never reaches the logic_error below.
        case Walk::Status::NOT_OBJECT: result.field->getProperties(); // raises
    }
    throw std::logic_error("unreachable lookup status");
}

Field fieldFromEntry(const std::string& name, const json::Json& entry)
{
    if (!entry.isObject())
    {
        throw std::runtime_error(fmt::format("Entry for Field '{}' must be an object", name));
    }
    static const auto typePointer = json::makeJsonPointer("/type");
    std::string typeName;
    if (entry.readString(typePointer, typeName) != json::Json::Found)
    {
        throw std::runtime_error(fmt::format("Field '{}' must have a type", name));
    }
    // An unknown type name comes out of the Field constructor as an exception; it is raised again
    // with the field name and the entry, so the bad entry can be found in the document.
    try
    {
        return Field(strToType(typeName));
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format(
            "Field '{}' cannot be built from entry '{}', error: '{}'", name, entry.prettyStr(), e.what()));
    }
}
} // namespace

Schema::Schema()
    : m_typeTable(std::make_unique<TypeTable>())
{
}

Schema::~Schema() = default;

void Schema::load(const json::Json& document)
{
    if (!document.isObject())
    {
        throw std::runtime_error("Schema json must be an object");
    }
    auto fields = document.getObject("/fields");
    if (!fields)
    {
        throw std::runtime_error("Schema json must have a 'fields' object");
    }
    // Order counts: if "a.b" comes before "a", addField has already made "a" an object and the
    // later entry fails as a duplicate. Fields added before an exception stay in the schema.
    for (const auto& [name, entry] : *fields)
    {
        auto field = fieldFromEntry(name, entry);
        addField(DotPath(name), field);
    }
}

Field Schema::getField(const DotPath& path) const
{
    const auto result = walk(m_fields, path);
    const Field& field = found(result, path);
    // An element comes back as a new field of the same type, without the properties of the field
    // it belongs to.
    return result.element ? Field(field.type()) : field;
}

Type Schema::getType(const DotPath& path) const
{
    return found(walk(m_fields, path), path).type();
}

json::Json::Type Schema::getJsonType(const DotPath& path) const
{
    return typeToJType(getType(path));
}

JsonTypes Schema::getAcceptedJsonTypes(const DotPath& path) const
{
    // An indexed path takes the type of its field, so "tags.0" accepts the same JSON types as
    // "tags".
    return m_typeTable->entry(getType(path)).acceptedJsonTypes;
}

bool Schema::hasField(const DotPath& path) const
{
    return walk(m_fields, path).status == Walk::Status::FOUND;
}

void Schema::addField(const DotPath& path, const Field& field)
{
    const auto& parts = path.parts();
    if (parts.empty())
    {
        throw std::invalid_argument("name cannot be empty");
    }
    Field::Properties* current = &m_fields;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
    {
        auto it = current->find(parts[i]);
        if (it == current->end())
        {
            // Adding "host.name" to an empty schema first creates "host" as an OBJECT, then puts
            // "name" into it.
            it = current->emplace(parts[i], Field(Type::OBJECT)).first;
        }
        else if (!hasProperties(it->second.type()))
        {
            throw std::runtime_error(fmt::format("Field '{}' is not an object in '{}", parts[i], path.str()));
        }
        current = &it->second.getProperties();
    }
    // This can fail only if all parents existed before the call, since a parent made above starts
    // empty. A refused duplicate therefore leaves no new parents behind.
    if (!current->emplace(parts.back(), field).second)
    {
        throw std::runtime_error(fmt::format("Field '{}' already exists", path.str()));
    }
}

void Schema::removeField(const DotPath& path)
{
    const auto& parts = path.parts();
    if (parts.empty())
    {
        throw std::runtime_error("name cannot be empty");
    }
    Field::Properties* current = &m_fields;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        auto it = current->find(parts[i]);
        if (it == current->end())
        {
            throw std::runtime_error(fmt::format("Field '{}' does not exist in '{}'", parts[i], path.str()));
        }
        if (i + 1 == parts.size())
        {
            // Erasing the entry drops the whole subtree below it. The parents stay, even when they
            // become empty.
            current->erase(it);
            return;
        }
        // Raises if the field cannot hold properties. Unlike walk, this loop gives digits no
        // special meaning.
        current = &it->second.getProperties();
    }
}
} // namespace schemf
