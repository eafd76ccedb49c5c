// Fetches the indexer's settings document with retries, applies changed values through
// their callbacks, and saves the accepted ones to "remote-config/engine-cnf/0".
#include <confremote/confRemoteManager.hpp>

#include <mutex>
#include <stdexcept>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include <base/logging.hpp>
#include <base/name.hpp>
#include <base/utils/lockWeakPtr.hpp>
#include <kiconnector/ikindexerConnector.hpp>
#include <search_bridge/indexerConnectorException.hpp>
#include <store/istore.hpp>

namespace confremote
{
namespace
{
constexpr std::string_view kTag = "RemoteConfig";
constexpr std::string_view kRetryComponent = "ConfRemote";
constexpr std::string_view kFetchDescription = "Checking remote settings from indexer";

// Built at the first call and then shared. This avoids depending on the order in which global
// objects of different source files are initialised.
const base::Name& documentName()
{
    static const base::Name name("remote-config/engine-cnf/0");
    return name;
}

// The indexer answered, and holds no settings document (or not even its index):
// the state of a fresh indexer, not a failure to reach it.
bool isMissingDocument(const std::exception& e)
{
    // The pointer form of the cast gives null for exceptions of other types, so these count as
    // real failures and not as a missing document.
    const auto* indexer = dynamic_cast<const IndexerConnectorException*>(&e);
    // The text must match the connector's message exactly. If it changes there, an absent document
    // without a 404 status is treated like a failed fetch, with full retries and a warning every
    // round.
    return indexer != nullptr
           && (indexer->httpStatus() == 404 || std::string_view(e.what()) == "Remote settings document not found");
}
} // namespace

ConfRemoteManager::ConfRemoteManager(const std::shared_ptr<kiconnector::IKIndexerConnector>& connector,
                                     const std::shared_ptr<store::IStore>& store,
                                     std::uint64_t maxAttempts,
                                     std::uint64_t retryIntervalSeconds,
                                     base::utils::RetrySleep sleep)
    : m_connector(connector)
    , m_store(store)
    , m_maxAttempts(maxAttempts)
    , m_retryInterval(retryIntervalSeconds)
    , m_sleep(std::move(sleep))
{
    // No lock is taken, since no other thread can know the object before its constructor has
    // ended.
    loadFromStore();
}

void ConfRemoteManager::loadFromStore()
{
    const auto store = base::utils::lockWeakPtr(m_store, "StoreInternal");
    // Without a document, as on a first start, the map stays empty and each setting begins with
    // its default.
    if (!store->exists(documentName()))
    {
        return;
    }
    auto read = store->readDoc(documentName());
    if (const auto* error = std::get_if<base::Error>(&read))
    {
        throw std::runtime_error(fmt::format("Failed to load remote settings from store: {}", error->message));
    }
    const auto members = std::get<json::Json>(read).getObject();
    if (!members)
    {
        throw std::runtime_error("Remote settings cache is corrupted (expected JSON object).");
    }
    for (const auto& [name, value] : *members)
    {
        // Creates an entry with a value but no callback. It waits for registerSetting, and if
        // nobody registers the name, saveToStore still writes it back.
        m_settings[name].value = value;
    }
}

json::Json ConfRemoteManager::registerSetting(std::string_view name, ApplyCallback apply, const json::Json& defaultValue)
{
    std::unique_lock lock(m_mutex);
    // Finds the entry remembered from the store or creates an empty one. The callback, not the
    // presence of the entry, tells whether the name is already registered.
    auto& setting = m_settings[std::string(name)];
    if (setting.apply)
    {
        throw std::invalid_argument(fmt::format("Remote setting '{}' is already registered.", name));
    }
    setting.apply = std::move(apply);
    // The callback is not called here, so the caller has to put the returned value into effect. As
    // the default is not recorded, the first remote value is applied and saved even if it equals
    // that default.
    return setting.value ? *setting.value : defaultValue;
}

void ConfRemoteManager::synchronize()
{
    if (m_shutdown.load())
    {
        LOG_INFO("[{}] Synchronization aborted before start", kTag);
        return;
    }

    json::Json remote;
    try
    {
        // Inside the try, so that an exception from here is logged like a failed fetch. The shared
        // pointer is let go before any callback runs.
        const auto connector = base::utils::lockWeakPtr(m_connector, "IndexerConnector");
        if (!fetchRemote(*connector, remote))
        {
            return;
        }
    }
    catch (const std::exception& e)
    {
        // A shutdown can cut the retries short, so a failure after it is expected and gets no
        // warning.
        if (m_shutdown.load())
        {
            LOG_INFO("[{}] Synchronization aborted during remote fetch", kTag);
        }
        else
        {
            LOG_WARNING("[{}] Failed to synchronize remote settings: {}. Keeping current state.", kTag, e.what());
        }
        return;
    }

    const auto members = remote.getObject();
    if (!members)
    {
        LOG_WARNING("[{}] Remote config payload is not a valid JSON object. Skipping synchronize", kTag);
        return;
    }

    // Taken only after the fetch, so that modules can register while retries are waiting. It is
    // then held through the callbacks and the save.
    std::unique_lock lock(m_mutex);
    bool changed = false;
    for (const auto& [name, value] : *members)
    {
        if (m_shutdown.load())
        {
            LOG_INFO("[{}] Synchronization aborted during settings application", kTag);
            return;
        }
        // A lookup that does not insert, so unknown remote names leave no entry behind. Names
        // known only from the store have no callback and are passed over as well.
        const auto found = m_settings.find(name);
        if (found == m_settings.end() || !found->second.apply)
        {
            LOG_DEBUG("[{}] Ignoring unregistered remote setting '{}'", kTag, name);
            continue;
        }
        auto& setting = found->second;
        // Keeps callbacks from running again each round for a value already in force.
        if (setting.value && *setting.value == value)
        {
            continue;
        }
        try
        {
            setting.apply(value);
        }
        catch (const std::exception& e)
        {
            LOG_WARNING("[{}] Remote setting '{}' rejected (value: {}): {}. Keeping current value",
                        kTag, name, value.str(), e.what());
            // The refused value is not recorded, so it still differs in the next round and is
            // offered again. The other settings go on.
            continue;
        }
        // Recorded only after the callback has returned, so the map holds accepted values only.
        setting.value = value;
        changed = true;
    }

    if (!changed)
    {
        return;
    }
    LOG_INFO("[{}] Remote settings synchronized: changes detected and applied", kTag);
    try
    {
        saveToStore();
    }
    catch (const std::exception& e)
    {
        // The accepted values stay in force for this run even if they could not be written.
        LOG_WARNING("[{}] Failed to persist remote settings cache: {}", kTag, e.what());
    }
}

bool ConfRemoteManager::fetchRemote(kiconnector::IKIndexerConnector& connector, json::Json& remote)
{
    // Once the document is known to be missing, one quiet look per round: its
    // absence was said once, and is said again only after another state.
    if (m_documentMissing)
    {
        try
        {
            // A single direct call without the retry helper, so a document that is still absent
            // costs neither waiting nor log lines.
            remote = connector.getRemoteSettings();
            m_documentMissing = false;
            return true;
        }
        catch (const std::exception& e)
        {
            if (isMissingDocument(e))
            {
                return false;
            }
            // Another kind of failure ends the quiet state and goes on to the full retries below.
            m_documentMissing = false;
        }
    }
    bool missing = false;
    try
    {
        remote = base::utils::executeWithRetry(
            kRetryComponent, kFetchDescription, m_maxAttempts, m_retryInterval, m_shutdown,
            [&]
            {
                try
                {
                    return connector.getRemoteSettings();
                }
                catch (const std::exception& e)
                {
                    // Set anew by each failed attempt, so the last one decides: a 404 followed by
                    // a timeout counts as a failure and not as a missing document.
                    missing = isMissingDocument(e);
                    throw;
                }
            },
            m_sleep);
    }
    catch (const std::exception&)
    {
        // After a shutdown request the result is not trusted as a finding. The exception goes on
        // to synchronize, whose warning is the one mention of the absence.
        m_documentMissing = missing && !m_shutdown.load();
        throw;
    }
    return true;
}

// The caller must hold m_mutex. It is not taken here, because it is not recursive and synchronize
// already owns it.
void ConfRemoteManager::saveToStore() const
{
    json::Json document;
    // loadFromStore accepts nothing but an object, so the document is made one before any member
    // is set.
    document.setObject();
    for (const auto& [name, setting] : m_settings)
    {
        // A setting still on its default has no value and is left out, so a later change of that
        // default takes effect.
        if (setting.value)
        {
            // Escaped, so a name holding "/" or "~" stays one member.
            document.set(json::Json::dotPathToPointer(name, true), *setting.value);
        }
    }
    const auto store = base::utils::lockWeakPtr(m_store, "StoreInternal");
    if (const auto error = store->upsertDoc(documentName(), document))
    {
        throw std::runtime_error(fmt::format("Failed to save remote settings to store: {}", error->message));
    }
}

void ConfRemoteManager::requestShutdown()
{
    // An atomic flag without the mutex, so a shutdown can be requested while synchronize holds the
    // lock or waits between attempts.
    m_shutdown.store(true);
    LOG_INFO("[{}] Shutdown requested", kTag);
}
} // namespace confremote
