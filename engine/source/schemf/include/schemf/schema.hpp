// The event schema loaded from its document: the field tree, its lookups and the checks
// of targets and values.
#pragma once
#include <memory>

#include <base/json.hpp>
#include <schemf/field.hpp>
#include <schemf/ischema.hpp>

namespace schemf
{
class TypeTable;

// The event schema: the tree of known fields and their types. Filled once on
// the start-up thread, then only read (by any number of threads).
class Schema final : public IValidator
{
public:
    Schema();
    ~Schema() override;

    // Adds every member of the document's "fields" object (dotted name ->
    // {"type": name}); the first failure throws, the fields added before it stay.
    void load(const json::Json& document);

    Type getType(const DotPath& path) const override;
    json::Json::Type getJsonType(const DotPath& path) const override;
    JsonTypes getAcceptedJsonTypes(const DotPath& path) const override;
    bool hasField(const DotPath& path) const override;

    TargetResult validateTarget(const DotPath& path) const override;
    ValidateResult validate(const DotPath& path, const Token& token) const override;
    ValidateResult validate(const DotPath& path, const json::Json& value) const override;

    // A copy of the field; an index part gives a field of the array's type.
    Field getField(const DotPath& path) const;
    // Missing parents are created as objects.
    void addField(const DotPath& path, const Field& field);
    void removeField(const DotPath& path);

private:
    Field::Properties m_fields;
    std::unique_ptr<TypeTable> m_typeTable;
};
} // namespace schemf
