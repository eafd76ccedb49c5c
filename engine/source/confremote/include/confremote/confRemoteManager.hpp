// The manager of the engine settings published in the indexer: modules register a setting
// with a callback, and accepted values are kept in the store for the next start.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <base/json.hpp>
#include <base/utils/executeWithRetry.hpp>
#include <confremote/iconfRemote.hpp>

namespace kiconnector
{
class IKIndexerConnector;
} // namespace kiconnector

namespace store
{
class IStore;
} // namespace store

namespace confremote
{
// Applies the settings of the indexer's settings document to the callbacks
// registered for them, and keeps the accepted values in the store document
// "remote-config/engine-cnf/0" so they hold again from the next start.
class ConfRemoteManager final : public IConfRemote
{
public:
    // A callback refuses a value by throwing; it runs under the manager's lock
    // and must not call back into the manager.
    using ApplyCallback = std::function<void(const json::Json&)>;

    // Holds weak references only and loads the stored values. Throws
    // std::runtime_error when the stored document cannot be read or is no object.
    ConfRemoteManager(const std::shared_ptr<kiconnector::IKIndexerConnector>& connector,
                      const std::shared_ptr<store::IStore>& store,
                      std::uint64_t maxAttempts,
                      std::uint64_t retryIntervalSeconds,
                      base::utils::RetrySleep sleep = {});

    // The remembered value of the setting, else a copy of the default (which is
    // not stored). Throws std::invalid_argument for a name registered twice.
    json::Json registerSetting(std::string_view name, ApplyCallback apply, const json::Json& defaultValue);

    void synchronize() override;
    void requestShutdown() override;

private:
    struct Setting
    {
        std::optional<json::Json> value;
        // Empty for a name only remembered from the store.
        ApplyCallback apply;
    };

    void loadFromStore();
    void saveToStore() const;
    // The remote document into `remote`; false while it is still missing (said
    // once, when it went missing). Throws when the fetch fails.
    bool fetchRemote(kiconnector::IKIndexerConnector& connector, json::Json& remote);

    std::weak_ptr<kiconnector::IKIndexerConnector> m_connector;
    std::weak_ptr<store::IStore> m_store;
    std::shared_mutex m_mutex;
    std::unordered_map<std::string, Setting> m_settings;
    std::atomic<bool> m_shutdown {false};
    // The last fetch found the indexer without a settings document; only the
    // synchronising thread reads and writes it.
    bool m_documentMissing {false};
    std::uint64_t m_maxAttempts;
    std::uint64_t m_retryInterval;
    base::utils::RetrySleep m_sleep;
};
} // namespace confremote
