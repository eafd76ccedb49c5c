// The in-memory index of a namespace's resources, kept in "cache_ns.json".
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <base/json.hpp>
#include <cmstore/resourceType.hpp>

namespace cm::store
{
// In-memory index of a namespace: UUID to (name, type) and back.
class CacheNS
{
public:
    // Throws std::runtime_error on a UUID or a (name, type) already present;
    // a failed add changes nothing.
    void add(const std::string& uuid, const std::string& name, ResourceType type);
    void removeByUUID(const std::string& uuid);

    std::optional<std::pair<std::string, ResourceType>> findByUUID(const std::string& uuid) const;
    std::optional<std::string> findByNameType(const std::string& name, ResourceType type) const;
    bool hasUUID(const std::string& uuid) const;
    bool hasNameType(const std::string& name, ResourceType type) const;
    std::vector<std::pair<std::string, std::string>> listByType(ResourceType type) const;

    void clear();

    // Array of {"uuid","name","type"} objects.
    json::Json serialize() const;
    // Replaces the content; throws std::runtime_error on a malformed document.
    void deserialize(const json::Json& document);

private:
    struct NameTypeHash
    {
        std::size_t operator()(const std::pair<ResourceType, std::string>& key) const noexcept
        {
            return std::hash<std::string> {}(key.second) ^ (static_cast<std::size_t>(key.first) << 1U);
        }
    };

    std::unordered_map<std::string, std::pair<std::string, ResourceType>> m_byUUID;
    std::unordered_map<std::pair<ResourceType, std::string>, std::string, NameTypeHash> m_byNameType;
};
} // namespace cm::store
