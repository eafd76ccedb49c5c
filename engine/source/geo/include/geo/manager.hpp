// The geo manager: opens the databases recorded in the store, keeps them current from a manifest
// and hands out locators that follow each atomic swap of a database.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <base/error.hpp>
#include <geo/idownloader.hpp>
#include <geo/imanager.hpp>
#include <log_throttle/logThrottle.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace store
{
class IStore;
}

namespace geo
{
struct DbHandle;

// Opens the databases recorded in "geo/mmdb/0" at construction and keeps them
// current from a manifest. A new file is verified and opened before the one
// atomic swap of its handle; locators never take the manager's lock.
class Manager final : public IManager
{
public:
    // Throws std::runtime_error for a null store or downloader; a bad record only logs.
    // The clock paces the warnings of a manifest that cannot be downloaded.
    Manager(std::shared_ptr<store::IStore> store,
            std::shared_ptr<IDownloader> downloader,
            portald::common::SteadyClock clock = portald::common::steadyNowNs);
    ~Manager() override;

    std::vector<DbInfo> listDbs() const override;
    // One run at a time: the scheduled sync task is its only caller.
    void remoteUpsert(const std::string& manifestUrl, const std::string& cityPath, const std::string& asnPath) override;
    void requestShutdown() override;
    std::variant<std::shared_ptr<ILocator>, ErrorCode> getLocator(Type type) const override;
    std::vector<GeoDbStatus> getDbStatus() const override;

    // The flag that start-up hands to the downloader.
    const std::shared_ptr<std::atomic<bool>>& runFlag() const { return m_runFlag; }

private:
    std::optional<base::Error> addDb(const std::string& path, const std::string& hash, int64_t createdAt, Type type);
    // Callers hold m_rwMapMutex.
    bool hasOpenDb(Type type) const;
    bool needsUpdate(Type type, const std::string& md5, bool open) const;
    void syncType(Type type,
                  const std::string& path,
                  const std::string& url,
                  const std::string& md5,
                  std::optional<int64_t> generatedAt,
                  const char* label);
    std::optional<base::Error> processDbEntry(
        const std::string& path, Type type, const std::string& url, const std::string& md5, int64_t generatedAt);
    std::variant<std::string, base::Error> downloadVerified(const std::string& url, const std::string& md5) const;
    std::optional<base::Error> updateStore(const std::string& path, Type type, const std::string& md5, int64_t generatedAt);
    void publishStatus();

    std::map<std::string, std::shared_ptr<DbHandle>> m_dbs;
    std::map<Type, std::string> m_dbTypes;
    mutable std::shared_mutex m_rwMapMutex;
    std::shared_ptr<store::IStore> m_store;
    std::shared_ptr<IDownloader> m_downloader;
    std::shared_ptr<std::atomic<bool>> m_runFlag;
    std::map<Type, GeoDbStatus> m_status;
    std::atomic<std::shared_ptr<const std::vector<GeoDbStatus>>> m_statusSnapshot;
    portald::common::SteadyClock m_clock;
    // Failed manifest downloads since the last one that came through; only the sync task uses it.
    std::optional<portald::common::LogThrottle> m_manifestFailures;
};
} // namespace geo
