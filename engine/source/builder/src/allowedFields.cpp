// Reads the allowed-fields document and checks a field for an asset type.
#include <builder/allowedFields.hpp>

#include <stdexcept>

#include <fmt/format.h>

#include <base/json.hpp>

namespace builder
{
AllowedFields::AllowedFields(const json::Json& definition)
{
    // An exception here or further down leaves no half-read object, because the constructor itself
    // fails. The checks go from the document inward, so the first fault met is the one reported.
    if (!definition.isObject())
    {
        throw std::runtime_error("Allowed fields definition must be an object");
    }
    if (!definition.isString("/name"))
    {
        throw std::runtime_error("Allowed fields definition must have a name");
    }
    const auto entries = definition.getObject("/allowed_fields");
    if (!entries)
    {
        throw std::runtime_error("Allowed fields definition must have allowed_fields entry");
    }

    for (const auto& [key, value] : *entries)
    {
        const base::Name assetType(key);
        // Only the first part of the name is compared, so a longer name starting with decoder
        // passes too. The full name remains the map key.
        const auto& type = assetType.parts().front();
        if (type != "decoder" && type != "output" && type != "filter")
        {
            throw std::runtime_error(fmt::format("Unknown asset name '{}' in allowed fields definition", key));
        }
        const auto fields = value.getArray();
        if (!fields)
        {
            throw std::runtime_error(fmt::format("Allowed fields for asset '{}' must be an array", key));
        }
        // The entry is created even for an empty array. In check() that refuses any non-empty
        // field for the type, while a type with no entry at all is unrestricted.
        auto& allowed = m_fields[assetType];
        for (const auto& field : *fields)
        {
            const auto text = field.getString();
            if (!text)
            {
                throw std::runtime_error(
                    fmt::format("Allowed field '{}' for asset '{}' must be a string", field.str(), key));
            }
            allowed.emplace(*text);
        }
    }
}

bool AllowedFields::check(const base::Name& assetType, const DotPath& field) const
{
    // The lookup uses the whole name that the constructor stored, not just its first part.
    const auto entry = m_fields.find(assetType);
    if (entry == m_fields.end() || field.parts().empty())
    {
        return true;
    }
    return entry->second.contains(field);
}
} // namespace builder
