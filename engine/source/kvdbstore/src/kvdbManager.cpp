// Finds a live database in the cache or loads it from the content store outside the lock,
// keeping the first of concurrent loads.
#include <kvdbstore/kvdbManager.hpp>

#include <mutex>

#include <cmstore/icmstoreNSReader.hpp>

#include "kvMapStore.hpp"
#include "kvdbHandler.hpp"

namespace kvdbstore
{
std::shared_ptr<const KVMapStore> KVDBManager::findLive(const std::string& nsId, const std::string& dbName) const
{
    std::shared_lock lock(m_mutex);
    const auto ns = m_cache.find(nsId);
    if (ns == m_cache.end())
    {
        return nullptr;
    }
    const auto db = ns->second.find(dbName);
    return db == ns->second.end() ? nullptr : db->second.lock();
}

std::shared_ptr<IKVDBHandler> KVDBManager::getKVDBHandler(const cm::store::ICMStoreNSReader& ns,
                                                          const std::string& dbName)
{
    const auto& nsId = ns.getNamespaceId().toStr();
    if (auto live = findLive(nsId, dbName))
    {
        return std::make_shared<KVDBHandler>(std::move(live));
    }

    // Loaded without the lock: the content store may be slow, and two threads
    // loading the same database at once only cost one dropped copy.
    // The record guarantees an object root.
    const auto kvdb = ns.getKVDBByName(dbName);
    std::shared_ptr<const KVMapStore> loaded =
        std::make_shared<KVMapStore>(json::Json::copyCompact(kvdb.getContent()));

    std::unique_lock lock(m_mutex);
    auto& entry = m_cache[nsId][dbName];
    if (auto winner = entry.lock())
    {
        loaded = std::move(winner);
    }
    else
    {
        entry = loaded;
    }
    lock.unlock();
    return std::make_shared<KVDBHandler>(std::move(loaded));
}
} // namespace kvdbstore
