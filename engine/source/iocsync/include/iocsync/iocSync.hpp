// The IOC sync: keeps one database per IOC type equal to the indexer's threat-intelligence
// data, with retries, a saved state and a status snapshot.
#pragma once
#include <atomic>
#include <chrono>
#include <exception>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <iocsync/iiocSync.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace kiconnector
{
class IKIndexerConnector;
}

namespace store
{
class IStore;
}

namespace ioc::kvdb
{
class IKVDBManager;
}

namespace ioc::sync
{
struct SyncedIOCDatabase;

// Time as the synchroniser sees it; empty members are the system's.
struct SyncClock
{
    portald::common::SystemClock now;
    // Retry waits call it with one second at a time.
    std::function<void(std::chrono::seconds)> sleep;
};

// Synchronises each listed IOC type whose indexer hash changed, or whose
// database is gone, into a temporary database that is then hot-swapped over
// the type's database. The list and the installed hashes live in the store
// document "iocsync/status/0".
class IocSync final : public IIocSync
{
public:
    // Holds weak references only. Throws std::runtime_error when the stored
    // state cannot be loaded, or the first state cannot be saved.
    IocSync(const std::shared_ptr<kiconnector::IKIndexerConnector>& connector,
            const std::shared_ptr<kvdb::IKVDBManager>& manager,
            const std::shared_ptr<store::IStore>& store,
            std::size_t attempts,
            std::size_t retryIntervalSeconds,
            std::size_t batchSize,
            SyncClock clock = {});
    ~IocSync() override;

    void synchronize() override;
    void requestShutdown() override;
    std::vector<IocTypeStatus> getSyncStatus() const override;

    // Both save the state and throw std::runtime_error; the list keeps the
    // change when only the save fails. Any non-empty type text may be listed.
    void addIOCTypeToSync(std::string_view iocType);
    void removeIOCTypeFromSync(std::string_view iocType);

private:
    enum class Outcome
    {
        Updated,
        NoChanges,
        Skipped,
        Failed
    };
    using TypeHashes = std::map<std::string, std::string>;

    // Callers hold m_mutex (or are the constructor).
    void loadStateFromStore();
    void saveStateToStore();
    void publishStatus();
    // Synchronised once and its data is in place.
    bool isInstalled(const SyncedIOCDatabase& entry, const kvdb::IKVDBManager& manager) const;
    void markUnsyncedAsFailed();
    void runLocked(kvdb::IKVDBManager& manager);
    void recoverFromFailedRun(const std::exception& error);

    Outcome syncIOCType(SyncedIOCDatabase& entry, const TypeHashes& hashes, kvdb::IKVDBManager& manager);
    bool downloadAndPopulateDB(const std::string& iocType, const std::string& tempName);
    void ensureTargetDbExists(kvdb::IKVDBManager& manager, std::string_view dbName);

    bool isConsumerReady();
    bool iocDataIndexExists();
    std::optional<TypeHashes> fetchIocTypeHashes();
    template<typename Operation>
    auto retried(std::string_view label, Operation&& operation);

    uint32_t nowSeconds() const;

    std::weak_ptr<kiconnector::IKIndexerConnector> m_connector;
    std::weak_ptr<kvdb::IKVDBManager> m_manager;
    std::weak_ptr<store::IStore> m_store;
    std::size_t m_attempts;
    std::size_t m_retryInterval;
    std::size_t m_batchSize;
    SyncClock m_clock;
    std::mutex m_mutex;
    std::vector<SyncedIOCDatabase> m_databases;
    std::atomic<bool> m_shutdown {false};
    std::atomic<std::shared_ptr<const std::vector<IocTypeStatus>>> m_status;
};
} // namespace ioc::sync
