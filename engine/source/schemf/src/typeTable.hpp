// The per-type table of how a schema field may be written.
#pragma once
#include <array>
#include <unordered_map>

#include <schemf/ischema.hpp>
#include <schemf/type.hpp>

namespace schemf
{
// How a field of one type may be written.
struct TypeEntry
{
    JsonTypes acceptedJsonTypes;
    ValueValidator validator;
    // Other types whose values fit; true when a runtime check is still needed.
    std::unordered_map<Type, bool> compatibleTypes;
    // The validator handles arrays itself and is never wrapped by asArray.
    bool wholeValue {false};
    // validator, or asArray of it.
    ValueValidator runtimeValidator;
};

// One entry per type 0 to 40, built once and never changed.
class TypeTable
{
public:
    TypeTable();
    const TypeEntry& entry(Type type) const { return m_entries.at(static_cast<size_t>(type)); }

private:
    std::array<TypeEntry, typeCount> m_entries;
};
} // namespace schemf
