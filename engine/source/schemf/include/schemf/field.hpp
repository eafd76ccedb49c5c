// One node of the event schema's field tree: its type and, for objects, its properties.
#pragma once
#include <map>
#include <string>

#include <schemf/type.hpp>

namespace schemf
{
// One node of the schema's field tree; copying copies the whole sub-tree.
class Field
{
public:
    using Properties = std::map<std::string, Field, std::less<>>;

    // Throws "Unknown type" for ERROR and refuses properties on a type that
    // cannot hold them.
    explicit Field(Type type, Properties properties = {});

    Type type() const { return m_type; }

    // Both throw for a type that cannot hold properties.
    const Properties& getProperties() const;
    Properties& getProperties();

    void addProperty(const std::string& name, const Field& field);

private:
    Type m_type;
    Properties m_properties;
};
} // namespace schemf
