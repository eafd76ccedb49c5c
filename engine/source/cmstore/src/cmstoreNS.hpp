// One namespace directory's store, with per-change or staged durability.
#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string_view>

#include <cmstore/icmstoreNS.hpp>

#include "cacheNS.hpp"

namespace cm::store
{
// One namespace directory: resource files by type, "policy.json" and the
// index "cache_ns.json". Resource documents are read from disk on each call.
class CMStoreNS : public ICMstoreNS
{
public:
    // EachChange: a change is on disk, flushed, before it returns. Staged:
    // changes are written unflushed and the index kept in memory, until
    // flushStaged writes the index and flushes every file touched at once.
    enum class Durability
    {
        EachChange,
        Staged
    };

    // Throws std::runtime_error when the directory is missing or its index can
    // be neither loaded nor rebuilt and written.
    CMStoreNS(NamespaceId id,
              std::filesystem::path storagePath,
              std::filesystem::path defaultOutputsPath,
              Durability durability = Durability::EachChange);
    CMStoreNS(const CMStoreNS&) = delete;
    CMStoreNS& operator=(const CMStoreNS&) = delete;

    const NamespaceId& getNamespaceId() const override { return m_id; }
    std::vector<std::tuple<std::string, std::string>> getCollection(ResourceType type) const override;
    std::tuple<std::string, ResourceType> resolveNameFromUUID(const std::string& uuid) const override;
    std::string resolveUUIDFromName(const std::string& name, ResourceType type) const override;
    bool assetExistsByName(const base::Name& name) const override;
    bool assetExistsByUUID(const std::string& uuid) const override;
    dataType::Policy getPolicy() const override;
    dataType::Integration getIntegrationByName(const std::string& name) const override;
    dataType::Integration getIntegrationByUUID(const std::string& uuid) const override;
    dataType::KVDB getKVDBByName(const std::string& name) const override;
    dataType::KVDB getKVDBByUUID(const std::string& uuid) const override;
    json::Json getAssetByName(const base::Name& name) const override;
    json::Json getAssetByUUID(const std::string& uuid) const override;
    std::vector<json::Json> getOutputsForSpace(std::string_view space) const override;

    std::string createResource(const std::string& name, ResourceType type, const json::Json& content) override;
    void updateResourceByName(const std::string& name, ResourceType type, const json::Json& content) override;
    void updateResourceByUUID(const std::string& uuid, const json::Json& content) override;
    void deleteResourceByName(const std::string& name, ResourceType type) override;
    void deleteResourceByUUID(const std::string& uuid) override;
    void upsertPolicy(const dataType::Policy& policy) override;
    void deletePolicy() override;

    // Staged: makes every change so far durable; throws std::runtime_error
    // naming what could not be written or flushed.
    void flushStaged();

private:
    // Index maintenance: at construction, or under the exclusive lock.
    void loadCacheFromDisk();
    void rebuildCacheFromStorage();
    // Adopts or removes resource files the loaded index does not reach; true
    // when the index changed.
    bool settleUnindexedFiles();
    void flushCacheToDisk();
    // Writes a file of the namespace, flushed or listed for flushStaged;
    // created: the caller found no file there.
    std::optional<std::string> writeDurably(const std::filesystem::path& path,
                                            std::string_view content,
                                            bool created = false);
    std::optional<std::string> deleteDurably(const std::filesystem::path& path);

    void writeResource(const std::filesystem::path& path,
                       ResourceType type,
                       const json::Json& content,
                       const char* failure,
                       bool created = false);
    void deleteResource(const std::string& uuid, const std::string& name, ResourceType type);

    NamespaceId m_id;
    std::filesystem::path m_storagePath;
    std::filesystem::path m_defaultOutputsPath;
    std::filesystem::path m_cachePath;
    Durability m_durability;
    // Staged: what flushStaged flushes, and whether the index still has to be written.
    std::set<std::filesystem::path> m_unflushed;
    bool m_indexUnwritten {false};
    CacheNS m_cache;
    mutable std::shared_mutex m_mutex;
};
} // namespace cm::store
