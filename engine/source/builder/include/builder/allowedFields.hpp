// The allowed-fields table from its document, the builder's check of asset writes.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <builder/iallowedFields.hpp>

namespace json
{
class Json;
}

namespace builder
{
// The table of the document "schema/allowed-fields/0". A type without an
// entry is unrestricted; fields match only by their exact dotted text.
class AllowedFields : public IAllowedFields
{
public:
    // Nothing is restricted.
    AllowedFields() = default;
    // Throws std::runtime_error on a malformed document.
    explicit AllowedFields(const json::Json& definition);

    bool check(const base::Name& assetType, const DotPath& field) const override;
    bool isRestricted(const base::Name& assetType) const override { return m_fields.contains(assetType); }

private:
    struct PathHash
    {
        std::size_t operator()(const DotPath& path) const { return std::hash<std::string> {}(path.str()); }
    };

    std::unordered_map<base::Name, std::unordered_set<DotPath, PathHash>> m_fields;
};
} // namespace builder
