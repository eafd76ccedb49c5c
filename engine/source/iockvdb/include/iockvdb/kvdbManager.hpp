// The IOC database manager over RocksDB: one directory per instance under a root,
// with the name-to-directory state kept in the store across restarts.
#pragma once
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <iockvdb/ikvdbManager.hpp>

namespace store
{
class IStore;
}

namespace ioc::kvdb
{
class DbHandle;
class DbInstance;

struct PendingDeletion
{
    std::shared_ptr<DbInstance> instance;
    std::filesystem::path directory;
};

// IOC databases under one root, <root>/<name>/<8 hex digits> per instance;
// which directory belongs to which name is kept in the store document
// "kvdb-ioc/status/0" so that the databases survive a restart.
class KVDBManager final : public IKVDBManager
{
public:
    // Throws std::runtime_error for a null store or a root that cannot be
    // created; a bad saved state only logs.
    KVDBManager(std::filesystem::path root, std::shared_ptr<store::IStore> store);
    ~KVDBManager() override;

    // Names become directories: empty names, ".", ".." and names holding "/"
    // or NUL are refused.
    void add(std::string_view name) override;
    bool exists(std::string_view name) const noexcept override;
    bool isCreatedEmpty(std::string_view name) const noexcept override;
    void put(std::string_view name, std::string_view key, std::string_view value) override;
    void hotSwap(std::string_view source, std::string_view target) override;
    std::optional<json::Json> get(std::string_view name, std::string_view key) const override;
    std::vector<std::optional<json::Json>> multiGet(std::string_view name,
                                                    const std::vector<std::string_view>& keys) const override;
    void remove(std::string_view name) override;

private:
    void saveStateToStore();
    void loadStateFromStore();
    // Directories of the root that no saved entry names are left over from a
    // crash; they are removed at start.
    void removeUnnamedDirectories(const std::set<std::filesystem::path>& named) const;
    void restoreDatabase(const std::string& name, const std::string& instancePath);
    void retireInstance(std::shared_ptr<DbInstance> instance, std::filesystem::path directory);
    std::size_t purgePendingDeletions();
    std::filesystem::path makeInstancePath(std::string_view name) const;
    std::shared_ptr<DbHandle> findHandle(std::string_view name) const;
    // Throws "not found, call add() first" for an unregistered name.
    std::shared_ptr<DbHandle> requireHandle(std::string_view name) const;
    // Erases the name only while it still maps to this very handle.
    void eraseIfSame(const std::string& name, const std::shared_ptr<DbHandle>& handle);

    std::filesystem::path m_root;
    std::shared_ptr<store::IStore> m_store;
    mutable std::shared_mutex m_tableMutex;
    std::unordered_map<std::string, std::shared_ptr<DbHandle>> m_table;
    // Orders whole saves, so a save that ends later never writes an older table.
    std::mutex m_saveMutex;
    std::mutex m_deletionMutex;
    std::deque<PendingDeletion> m_pendingDeletions;
};
} // namespace ioc::kvdb
