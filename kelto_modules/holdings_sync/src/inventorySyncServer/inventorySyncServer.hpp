// InventorySyncServer, what the inventory sync module's two entry points drive.
#pragma once

#include <module_log/moduleLog.hpp>
#include <nlohmann/json.hpp>
#include <singleton/singleton.hpp>

#include <holdings_sync/holdingsSync.h>

/// What the two entry points drive; holds nothing, every call goes to the facade instance.
class InventorySyncServer final : public Singleton<InventorySyncServer>
{
public:
    bool start(const Log::LogFunction& logFunction, const holdings_sync_config_t& config, nlohmann::json indexer) const;
    void stop() const;

private:
    friend class Singleton<InventorySyncServer>;
    InventorySyncServer() = default;
    ~InventorySyncServer() = default;
};
