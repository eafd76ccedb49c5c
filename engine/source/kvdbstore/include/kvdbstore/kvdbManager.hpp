// The key-value database cache, keyed by namespace and name, that holds loaded databases
// only while a handle lives.
#pragma once
#include <shared_mutex>
#include <unordered_map>

#include <kvdbstore/ikvdbManager.hpp>

namespace kvdbstore
{
class KVMapStore;

class KVDBManager : public IKVDBManager
{
public:
    std::shared_ptr<IKVDBHandler> getKVDBHandler(const cm::store::ICMStoreNSReader& ns,
                                                 const std::string& dbName) override;

private:
    std::shared_ptr<const KVMapStore> findLive(const std::string& nsId, const std::string& dbName) const;

    mutable std::shared_mutex m_mutex;
    // Namespace identifier to database name; weak so that the cache never
    // keeps a database alive once its last handle is gone.
    std::unordered_map<std::string, std::unordered_map<std::string, std::weak_ptr<const KVMapStore>>> m_cache;
};
} // namespace kvdbstore
