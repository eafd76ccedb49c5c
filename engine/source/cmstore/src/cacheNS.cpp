// The namespace index's lookups, changes and JSON form.
#include "cacheNS.hpp"

#include <stdexcept>

namespace cm::store
{
void CacheNS::add(const std::string& uuid, const std::string& name, ResourceType type)
{
    if (m_byUUID.count(uuid) != 0)
    {
        throw std::runtime_error("UUID already exists in cache: " + uuid);
    }
    // A name is unique only within its type: a decoder and a filter may both be called "a", two
    // decoders may not. Both checks come before the first insertion, so a refusal cannot leave the
    // two maps disagreeing.
    if (m_byNameType.count({type, name}) != 0)
    {
        throw std::runtime_error("Name-Type pair already exists in cache: " + name + " - "
                                 + std::string(resourceTypeToString(type)));
    }
    m_byUUID.emplace(uuid, std::make_pair(name, type));
    m_byNameType.emplace(std::make_pair(type, name), uuid);
}

// An unknown UUID is ignored, so callers that must report it have to look it up first.
void CacheNS::removeByUUID(const std::string& uuid)
{
    const auto it = m_byUUID.find(uuid);
    if (it == m_byUUID.end())
    {
        return;
    }
    // This goes first, as its key is read from the entry that the next line destroys. The pair is
    // turned round: entries hold (name, type), keys are (type, name).
    m_byNameType.erase({it->second.second, it->second.first});
    m_byUUID.erase(it);
}

std::optional<std::pair<std::string, ResourceType>> CacheNS::findByUUID(const std::string& uuid) const
{
    const auto it = m_byUUID.find(uuid);
    if (it == m_byUUID.end())
    {
        return std::nullopt;
    }
    // Returned as a copy, so it stays usable after the entry is removed.
    return it->second;
}

std::optional<std::string> CacheNS::findByNameType(const std::string& name, ResourceType type) const
{
    const auto it = m_byNameType.find({type, name});
    if (it == m_byNameType.end())
    {
        return std::nullopt;
    }
    return it->second;
}

bool CacheNS::hasUUID(const std::string& uuid) const
{
    return m_byUUID.count(uuid) != 0;
}

bool CacheNS::hasNameType(const std::string& name, ResourceType type) const
{
    return m_byNameType.count({type, name}) != 0;
}

// Walks the whole index, whatever the type, and gives the hash map's order, which may change
// between calls that add entries.
std::vector<std::pair<std::string, std::string>> CacheNS::listByType(ResourceType type) const
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& [uuid, entry] : m_byUUID)
    {
        if (entry.second == type)
        {
            result.emplace_back(uuid, entry.first);
        }
    }
    return result;
}

void CacheNS::clear()
{
    m_byUUID.clear();
    m_byNameType.clear();
}

json::Json CacheNS::serialize() const
{
    json::Json document;
    // Makes an empty index come out as "[]", the same text a new namespace's index file starts
    // with.
    document.setArray();
    for (const auto& [uuid, entry] : m_byUUID)
    {
        json::Json item;
        item.setObject();
        item.setString(uuid, "/uuid");
        item.setString(entry.first, "/name");
        item.setString(resourceTypeToString(entry.second), "/type");
        document.appendJson(item);
    }
    return document;
}

void CacheNS::deserialize(const json::Json& document)
{
    // The old content goes before the document is checked. After a throw the index holds just the
    // entries read before the bad one, so the caller must not go on using it.
    clear();
    const auto items = document.getArray();
    if (!items)
    {
        throw std::runtime_error("Invalid JSON format for CacheNS deserialization: expected array");
    }
    for (const auto& item : *items)
    {
        const auto uuid = item.getString("/uuid");
        const auto name = item.getString("/name");
        const auto type = item.getString("/type");
        if (!uuid || !name || !type)
        {
            throw std::runtime_error("Invalid JSON format for CacheNS deserialization: missing required fields");
        }
        // Repeated UUIDs or (type, name) pairs in the document throw here. A type text that is not
        // known is entered as UNDEFINED.
        add(*uuid, *name, resourceTypeFromString(*type));
    }
}
} // namespace cm::store
