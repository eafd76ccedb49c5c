// The stable handle of one IOC database whose open instance is swapped atomically,
// read by the engine's IOC helpers while the sync replaces it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <iockvdb/dbInstance.hpp>
#include <iockvdb/ireadOnlyKVDBHandler.hpp>

namespace ioc::kvdb
{
// The stable object behind one database name. Its instance is replaced
// atomically; each call works on the instance it loaded, which stays open
// until the call ends whatever a swap or removal does meanwhile.
class DbHandle final : public IReadOnlyKVDBHandler
{
public:
    explicit DbHandle(std::string name);

    const std::string& name() const override { return m_name; }
    std::optional<json::Json> get(std::string_view key) const override;
    std::vector<std::optional<json::Json>> multiGet(const std::vector<std::string_view>& keys) const override;
    bool hasInstance() const override;

    // Stores the value bytes as given; the caller checks the deleting mark.
    void put(std::string_view key, std::string_view value);

    std::shared_ptr<DbInstance> loadInstance() const { return m_instance.load(); }
    std::shared_ptr<DbInstance> exchangeInstance(std::shared_ptr<DbInstance> instance)
    {
        return m_instance.exchange(std::move(instance));
    }

    // Sets the deleting mark; false when it was set already. Never reset.
    bool markDeleting() noexcept;
    bool isDeleting() const noexcept { return m_deleting.load() == 1; }

    // Serialises the manager's writes, swaps and removal; lookups never take it.
    std::mutex& mutex() noexcept { return m_mutex; }

private:
    std::shared_ptr<DbInstance> loadForRead() const;

    std::string m_name;
    std::atomic<std::shared_ptr<DbInstance>> m_instance;
    std::atomic<int32_t> m_deleting {0};
    std::mutex m_mutex;
};
} // namespace ioc::kvdb
