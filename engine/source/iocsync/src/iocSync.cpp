// The IOC sync run: checks the indexer's readiness and type hashes with retries, syncs
// each listed type, saves the state and publishes the status.
#include <iocsync/iocSync.hpp>

#include <stdexcept>
#include <thread>

#include <base/logging.hpp>
#include <base/name.hpp>
#include <base/utils/executeWithRetry.hpp>
#include <base/utils/lockWeakPtr.hpp>
#include <iockvdb/ikvdbManager.hpp>
#include <iockvdb/iocTypes.hpp>
#include <iocsync/errorSummary.hpp>
#include <iocsync/iocDbName.hpp>
#include <kiconnector/ikindexerConnector.hpp>
#include <store/istore.hpp>

#include "syncConstants.hpp"
#include "syncedIocDatabase.hpp"

namespace ioc::sync
{
using base::utils::lockWeakPtr;

namespace
{
const base::Name& stateName()
{
    static const base::Name name("iocsync/status/0");
    return name;
}
} // namespace

// Restores the sync list from the store or seeds it from IOC_TYPES, then publishes a first
// snapshot so that getSyncStatus has entries before any run. Connector, manager and store are
// locked anew at each use, so this object does not keep them alive. An unreadable state document
// makes construction throw.
IocSync::IocSync(const std::shared_ptr<kiconnector::IKIndexerConnector>& connector,
                 const std::shared_ptr<kvdb::IKVDBManager>& manager,
                 const std::shared_ptr<store::IStore>& store,
                 std::size_t attempts,
                 std::size_t retryIntervalSeconds,
                 std::size_t batchSize,
                 SyncClock clock)
    : m_connector(connector)
    , m_manager(manager)
    , m_store(store)
    , m_attempts(attempts)
    , m_retryInterval(retryIntervalSeconds)
    , m_batchSize(batchSize)
    , m_clock(std::move(clock))
    , m_status(std::make_shared<const std::vector<IocTypeStatus>>())
{
    // Callers may leave either clock function empty and get the real one. Setting them lets tests
    // fix the time and record waits instead of sleeping.
    if (!m_clock.now)
    {
        m_clock.now = portald::common::systemNow;
    }
    if (!m_clock.sleep)
    {
        m_clock.sleep = [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); };
    }
    // A stored list wins over the type table, so a type taken out with removeIOCTypeFromSync stays
    // out after a restart.
    if (lockWeakPtr(m_store, "Store")->exists(stateName()))
    {
        loadStateFromStore();
    }
    else
    {
        LOG_INFO("[{}] First setup detected, initializing default IOC types to sync", kTag);
        for (const auto& row : IOC_TYPES)
        {
            addIOCTypeToSync(row.name);
        }
        saveStateToStore();
    }
    publishStatus();
}

IocSync::~IocSync() = default;

// Sets a flag and returns without taking m_mutex, so it does not wait for a run in progress. The
// run reads the flag at its start and before each type, and the flag is also handed to the retry
// helper.
void IocSync::requestShutdown()
{
    m_shutdown.store(true);
    LOG_INFO("[{}] Shutdown requested", kTag);
}

// Copies the last published snapshot without taking m_mutex. A caller therefore gets an answer at
// once even while a long download holds that mutex.
std::vector<IocTypeStatus> IocSync::getSyncStatus() const
{
    return *m_status.load();
}

void IocSync::addIOCTypeToSync(std::string_view iocType)
{
    // A stored empty type would fail every later start.
    if (iocType.empty())
    {
        throw std::runtime_error("IOC type cannot be empty");
    }
    // Guards the duplicate check and the insertion together, so two callers cannot both add the
    // same type. A running synchronisation holds the same mutex, so the call waits until it ends.
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_databases)
    {
        if (entry.iocType == iocType)
        {
            throw std::runtime_error(fmt::format("IOC type '{}' is already in the sync list", iocType));
        }
    }
    m_databases.push_back(SyncedIOCDatabase {std::string(iocType), {}, 0, SyncStatus::READY});
    LOG_INFO("[{}] Added IOC type '{}' to the sync list", kTag, iocType);
    saveStateToStore();
}

// Order in the list is not kept: removing A from A, B, C leaves C, B. When the found entry is
// already the last, the move is skipped, because it would assign the entry to itself. The type's
// database is left alone; what goes is its place in the list and in the stored state.
void IocSync::removeIOCTypeFromSync(std::string_view iocType)
{
    std::lock_guard lock(m_mutex);
    auto found = m_databases.begin();
    while (found != m_databases.end() && found->iocType != iocType)
    {
        ++found;
    }
    if (found == m_databases.end())
    {
        throw std::runtime_error(fmt::format("IOC type '{}' is not in the sync list", iocType));
    }
    // The last entry takes the removed one's place.
    if (&*found != &m_databases.back())
    {
        *found = std::move(m_databases.back());
    }
    m_databases.pop_back();
    LOG_INFO("[{}] Removed IOC type '{}' from the sync list", kTag, iocType);
    saveStateToStore();
}

// Accepts a bare array, which is the form saveStateToStore writes, or an object with the array
// under "databases". Anything else throws, and so does a single bad element, through
// SyncedIOCDatabase::fromJson.
void IocSync::loadStateFromStore()
{
    const auto read = lockWeakPtr(m_store, "Store")->readDoc(stateName());
    if (const auto* failure = std::get_if<base::Error>(&read))
    {
        throw std::runtime_error(fmt::format("Failed to load iocsync state from store: {}", failure->message));
    }
    const auto& document = std::get<json::Json>(read);
    std::optional<std::vector<json::Json>> elements;
    if (document.isArray())
    {
        elements = document.getArray();
    }
    else if (document.isObject() && document.isArray("/databases"))
    {
        elements = document.getArray("/databases");
    }
    if (!elements)
    {
        throw std::runtime_error("IocSync::loadStateFromStore: Invalid iocsync state document");
    }
    m_databases.clear();
    for (const auto& element : *elements)
    {
        m_databases.push_back(SyncedIOCDatabase::fromJson(element));
    }
}

// Writes the whole list anew each time. Outside construction the caller must hold m_mutex, as
// m_databases is read here. The store reports failure by returning an error, which is turned into
// an exception; an empty result means success.
void IocSync::saveStateToStore()
{
    json::Json document;
    document.setArray();
    for (const auto& entry : m_databases)
    {
        document.appendJson(entry.toJson());
    }
    if (const auto failure = lockWeakPtr(m_store, "StoreInternal")->upsertDoc(stateName(), document))
    {
        throw std::runtime_error(fmt::format("Failed to save iocsync state to store: {}", failure->message));
    }
}

// Builds a new vector and swaps the pointer to it in one step, so readers see either the old list
// or the new one and no half-written entry. Outside construction the caller holds m_mutex. If the
// manager is gone, each type is published as unavailable.
void IocSync::publishStatus()
{
    const auto manager = m_manager.lock();
    auto snapshot = std::make_shared<std::vector<IocTypeStatus>>();
    snapshot->reserve(m_databases.size());
    for (const auto& entry : m_databases)
    {
        const bool available = manager && isInstalled(entry, *manager);
        snapshot->push_back(
            IocTypeStatus {entry.iocType, available, entry.status, entry.lastDataHash, entry.lastSuccessfulUpdate});
    }
    m_status.store(std::move(snapshot));
}

// Data counts as installed when a hash was recorded, the database exists and it was not just
// created empty. The hash alone is not enough, since the files may have been lost after it was
// saved.
bool IocSync::isInstalled(const SyncedIOCDatabase& entry, const kvdb::IKVDBManager& manager) const
{
    if (entry.lastDataHash.empty())
    {
        return false;
    }
    // A database made empty at start holds none of the installed data.
    const auto dbName = dbNameForIocType(entry.iocType);
    return manager.exists(dbName) && !manager.isCreatedEmpty(dbName);
}

// Used when a run cannot go ahead. A type with installed data keeps its status, because its old
// data can still be served: an installed READY type stays READY, while one without data becomes
// FAILED. UPDATING also turns into FAILED, or it would stay on display after the run has ended.
void IocSync::markUnsyncedAsFailed()
{
    const auto manager = m_manager.lock();
    for (auto& entry : m_databases)
    {
        if (!manager || !isInstalled(entry, *manager) || entry.status == SyncStatus::UPDATING)
        {
            entry.status = SyncStatus::FAILED;
        }
    }
    publishStatus();
}

uint32_t IocSync::nowSeconds() const
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_clock.now().time_since_epoch());
    return static_cast<uint32_t>(seconds.count());
}

// Gives the remote checks one retry policy. The shutdown flag and the clock's sleep are passed
// along, so waits go through the function that tests replace.
template<typename Operation>
auto IocSync::retried(std::string_view label, Operation&& operation)
{
    return base::utils::executeWithRetry(
        kTag, label, m_attempts, m_retryInterval, m_shutdown, std::forward<Operation>(operation), m_clock.sleep);
}

bool IocSync::isConsumerReady()
{
    // This strong pointer lives until the last attempt is over, so the connector cannot be
    // destroyed between retries.
    const auto connector = lockWeakPtr(m_connector, "IndexerConnector");
    return retried("Check IOC consumer readiness",
                   [&] { return connector->isConsumerReadyForSync(kConsumer); });
}

bool IocSync::iocDataIndexExists()
{
    const auto connector = lockWeakPtr(m_connector, "IndexerConnector");
    return retried("Check if IOC data index exists in kelto-indexer", [&] { return connector->iocDataIndexExists(); });
}

// An empty optional means the consumer is not ready and ends the run. An empty map is a valid
// answer, and then each type is skipped for want of a hash.
std::optional<IocSync::TypeHashes> IocSync::fetchIocTypeHashes()
{
    const auto connector = lockWeakPtr(m_connector, "Indexer Connector");
    return retried("Get IOC type hashes from kelto-indexer",
                   [&] { return connector->getIocTypeHashes(std::string_view(kConsumer)); });
}

// Runs one full cycle under m_mutex, so adding or removing a type waits for it. Standard
// exceptions do not reach the caller; they end in recoverFromFailedRun.
void IocSync::synchronize()
{
    LOG_DEBUG("[{}] Checking for IOC database updates to synchronize", kTag);
    if (m_shutdown.load())
    {
        LOG_INFO("[{}] Synchronization aborted before start", kTag);
        return;
    }
    // Declared outside the try block so that the lock is still held in the handler, and deferred
    // so that a missing manager is noticed before waiting for the mutex.
    std::unique_lock lock(m_mutex, std::defer_lock);
    try
    {
        const auto manager = lockWeakPtr(m_manager, "KVDBIOCManager");
        lock.lock();
        runLocked(*manager);
    }
    catch (const std::exception& e)
    {
        // The list is only touched under the mutex, also when the run failed before taking it.
        if (!lock.owns_lock())
        {
            lock.lock();
        }
        recoverFromFailedRun(e);
    }
}

// The caller holds m_mutex. The remote checks go from readiness to index to hashes, and the first
// that fails ends the run before any database is touched. After that, types are handled one by
// one, and a failed type does not stop those after it.
void IocSync::runLocked(kvdb::IKVDBManager& manager)
{
    if (!isConsumerReady())
    {
        LOG_INFO("[{}] IOC synchronization skipped because kelto-indexer consumer for IOCs is not ready for sync "
                 "(might be updating or no data yet)",
                 kTag);
        markUnsyncedAsFailed();
        return;
    }
    if (!iocDataIndexExists())
    {
        LOG_WARNING("[{}] Remote IOC data index does not exist; skipping sync cycle", kTag);
        markUnsyncedAsFailed();
        return;
    }
    const auto hashes = fetchIocTypeHashes();
    if (!hashes)
    {
        LOG_INFO("[{}] IOC synchronization skipped because the IOC consumer is not ready (data/hash is being "
                 "updated in the indexer)",
                 kTag);
        markUnsyncedAsFailed();
        return;
    }

    // Becomes true when a type got new data, since just then the hashes and times in the stored
    // state are out of date.
    bool changed = false;
    for (auto& entry : m_databases)
    {
        if (m_shutdown.load())
        {
            LOG_INFO("[{}] Synchronization aborted during IOC type iteration", kTag);
            publishStatus();
            return;
        }
        // Published before the download starts, so that status readers can see which type is being
        // worked on.
        entry.status = SyncStatus::UPDATING;
        publishStatus();
        switch (syncIOCType(entry, *hashes, manager))
        {
            case Outcome::Updated:
                entry.status = SyncStatus::READY;
                entry.lastSuccessfulUpdate = nowSeconds();
                changed = true;
                break;
            case Outcome::NoChanges: entry.status = SyncStatus::READY; break;
            case Outcome::Skipped:
                // A skipped type is judged by what is already there: with installed data it is
                // READY, without it FAILED.
                entry.status = isInstalled(entry, manager) ? SyncStatus::READY : SyncStatus::FAILED;
                break;
            // The recorded hash stays as it was, so a later run tries again. If older data is
            // installed, the snapshot shows FAILED together with available set to true.
            case Outcome::Failed: entry.status = SyncStatus::FAILED; break;
        }
        publishStatus();
    }

    if (changed)
    {
        try
        {
            // A failed save ends in a warning, because the new databases are already swapped in
            // and their hashes remain in memory for the next run.
            saveStateToStore();
        }
        catch (const std::exception& e)
        {
            LOG_WARNING("[{}] Failed to save sync state to store: {}", kTag, e.what());
        }
    }
    LOG_DEBUG("[{}] Finished synchronization of IOC databases", kTag);
    publishStatus();
}

// Called with m_mutex held, as it changes the entries. A stop during a remote call is not treated
// as a failure: types left in UPDATING go back to READY. For other errors markUnsyncedAsFailed
// decides each type's status.
void IocSync::recoverFromFailedRun(const std::exception& error)
{
    try
    {
        if (m_shutdown.load())
        {
            LOG_INFO("[{}] Synchronization aborted during remote operation", kTag);
            for (auto& entry : m_databases)
            {
                if (entry.status == SyncStatus::UPDATING)
                {
                    entry.status = SyncStatus::READY;
                }
            }
            publishStatus();
            return;
        }
        // Indexer errors can carry a whole JSON response, so the text is shortened before it is
        // logged.
        LOG_WARNING("[{}] Synchronization cycle failed: {}", kTag, summarizeIndexerError(error.what()));
        markUnsyncedAsFailed();
    }
    catch (const std::exception& e)
    {
        // A run lets nothing out; the snapshot stays as last published.
        LOG_WARNING("[{}] Failed to publish IOC sync status: {}", kTag, e.what());
    }
}
} // namespace ioc::sync
