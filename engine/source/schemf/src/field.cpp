// A field of the schema tree, refusing unknown types and properties on non-object types.
#include <schemf/field.hpp>

#include <stdexcept>

#include <fmt/format.h>

namespace schemf
{
namespace
{
// Keeps one rule for each field of the tree: only a type for which hasProperties is true may hold
// or hand out properties. The constructor, both getProperties overloads and addProperty each test
// it and raise through throwNoProperties, so callers can descend without a half-valid field.
constexpr const char* kCannotAdd = "Cannot add properties to non-object field '{}'";
constexpr const char* kCannotGet = "Cannot get properties of non-object field '{}'";

[[noreturn]] void throwNoProperties(const char* message, Type type)
{
    throw std::runtime_error(fmt::format(fmt::runtime(message), typeToStr(type)));
}
} // namespace

Field::Field(Type type, Properties properties)
    : m_type(type)
    , m_properties(std::move(properties))
{
    // strToType answers ERROR for a name it doesn't know, so this is where an unknown type name
    // becomes an exception.
    if (type == Type::ERROR)
    {
        throw std::runtime_error("Unknown type");
    }
    // Tests the member, since the parameter has been moved from. An empty map is accepted for
    // every known type.
    if (!m_properties.empty() && !hasProperties(type))
    {
        throwNoProperties(kCannotAdd, type);
    }
}

const Field::Properties& Field::getProperties() const
{
    if (!hasProperties(m_type))
    {
        throwNoProperties(kCannotGet, m_type);
    }
    return m_properties;
}

Field::Properties& Field::getProperties()
{
    if (!hasProperties(m_type))
    {
        throwNoProperties(kCannotGet, m_type);
    }
    return m_properties;
}

void Field::addProperty(const std::string& name, const Field& field)
{
    if (!hasProperties(m_type))
    {
        throwNoProperties(kCannotAdd, m_type);
    }
    // emplace never overwrites, so on a duplicate name the stored property stays as it was.
    if (!m_properties.emplace(name, field).second)
    {
        throw std::runtime_error("Property already exists");
    }
}
} // namespace schemf
