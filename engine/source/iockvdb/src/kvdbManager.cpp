// The IOC database manager: add with roll-back, put, lookups, hot swap and removal,
// deferred deletion of retired instances, and the saved state restored at start.
#include <iockvdb/kvdbManager.hpp>

#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include <base/logging.hpp>
#include <base/name.hpp>
#include <base/utils/random.hpp>
#include <iockvdb/dbHandle.hpp>
#include <iockvdb/dbInstance.hpp>
#include <iockvdb/dbState.hpp>
#include <store/istore.hpp>

#include "databaseName.hpp"
#include "rocksDbOpen.hpp"

namespace ioc::kvdb
{
namespace
{
constexpr const char* TAG = "IOC::KVDB";

// Built on first use rather than during static initialization, so it does not depend on the order
// in which other globals are set up.
const base::Name& stateName()
{
    static const base::Name name("kvdb-ioc/status/0");
    return name;
}

std::runtime_error error(std::string text)
{
    return std::runtime_error(std::move(text));
}

// Runs the call; its failure is thrown again prefixed with the database name.
template<typename Call>
auto namedFailure(std::string_view name, Call&& call) -> decltype(call())
{
    // For the name "x", a failure "RocksDB error: ..." becomes "KVDB 'x': RocksDB error: ...".
    // Whatever the exception type was, callers receive a std::runtime_error.
    try
    {
        return call();
    }
    catch (const std::exception& e)
    {
        throw error(fmt::format("KVDB '{}': {}", name, e.what()));
    }
}

// Takes the name back out of the table unless disarmed.
class AddRollBack
{
public:
    explicit AddRollBack(std::function<void()> undo)
        : m_undo(std::move(undo))
    {
    }
    // Runs on each way out of the scope, a throw included, unless disarm has emptied the function
    // first.
    ~AddRollBack()
    {
        if (m_undo)
        {
            m_undo();
        }
    }
    void disarm() { m_undo = nullptr; }

private:
    std::function<void()> m_undo;
};
} // namespace

KVDBManager::KVDBManager(std::filesystem::path root, std::shared_ptr<store::IStore> store)
    : m_root(std::move(root))
    , m_store(std::move(store))
{
    // Checked before the root is touched, so a null store leaves no directory behind.
    if (!m_store)
    {
        throw error("KVDBManager: store pointer cannot be null");
    }
    std::error_code ec;
    std::filesystem::create_directories(m_root, ec);
    if (ec)
    {
        throw error(fmt::format("Failed to create KVDB root directory: {}", ec.message()));
    }
    // Without a saved document nothing is restored and nothing under the root is swept.
    if (m_store->exists(stateName()))
    {
        loadStateFromStore();
    }
}

// Instances still waiting for deletion lose the queue's reference here, and their directories go
// with them once no reader is left. Instances held by the table are closed but keep their
// directories for the next start.
KVDBManager::~KVDBManager() = default;

// Gives for instance <root>/ioc_hashes_md5/0a1b2c3d. The random last part lets a name be added
// again while the directory of its removed predecessor still waits for deletion.
std::filesystem::path KVDBManager::makeInstancePath(std::string_view name) const
{
    return m_root / std::string(name) / base::utils::randomHexDigits(8);
}

// Returns null for an unknown name. The handle is shared, so it stays valid after the table lock
// is released, even if the name is removed right then.
std::shared_ptr<DbHandle> KVDBManager::findHandle(std::string_view name) const
{
    std::shared_lock lock(m_tableMutex);
    const auto found = m_table.find(std::string(name));
    if (found == m_table.end())
    {
        return nullptr;
    }
    return found->second;
}

// The comparison matters when a name was removed and added again in the meantime: the entry then
// belongs to the newer handle and has to stay.
void KVDBManager::eraseIfSame(const std::string& name, const std::shared_ptr<DbHandle>& handle)
{
    std::unique_lock lock(m_tableMutex);
    const auto found = m_table.find(name);
    if (found != m_table.end() && found->second == handle)
    {
        m_table.erase(found);
    }
}

void KVDBManager::add(std::string_view nameView)
{
    const std::string name(nameView);
    if (!isValidDatabaseName(name))
    {
        throw error(fmt::format("KVDB '{}': invalid database name", name));
    }
    // An early way out only; two concurrent adds can both pass it, and the emplace below decides
    // which one gets the name.
    if (findHandle(name))
    {
        throw error(fmt::format("KVDB '{}': already exists, cannot add again", name));
    }

    auto handle = std::make_shared<DbHandle>(name);
    {
        // The name is reserved before the slow directory and database work, so the table lock is
        // held only briefly. Until the instance is set, exists reports false and lookups throw for
        // want of an instance.
        std::unique_lock lock(m_tableMutex);
        if (!m_table.emplace(name, handle).second)
        {
            throw error(fmt::format("KVDB '{}': already exists, cannot add again", name));
        }
    }
    // Declared outside the block that locks the handle, so after a failure the handle's mutex is
    // released first and the name is taken out afterwards.
    AddRollBack rollBack([this, &name, &handle] { eraseIfSame(name, handle); });

    {
        std::lock_guard handleLock(handle->mutex());
        // A remove can slip in between the emplace and this lock. It has then already unregistered
        // the name, and going on would create a database nobody could reach.
        if (handle->isDeleting())
        {
            throw error(fmt::format("KVDB '{}': cannot add while being deleted", name));
        }

        const auto path = makeInstancePath(name);
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec)
        {
            throw error(fmt::format("KVDB '{}': failed to create directory: {}", name, ec.message()));
        }
        RocksDbPtr db;
        if (auto failure = openRocksDb(path.string(), true, db))
        {
            throw error(fmt::format("KVDB '{}': failed to create RocksDB: {}", name, *failure));
        }
        auto instance = std::make_shared<DbInstance>(std::move(db), path.string());
        // Marked before the instance is published, because isCreatedEmpty reads without the
        // handle's mutex and could otherwise see it unmarked.
        instance->setCreatedEmpty(true);
        handle->exchangeInstance(std::move(instance));

        // The database is usable from here on, so a failed save is only logged and the add still
        // counts as done.
        try
        {
            saveStateToStore();
        }
        catch (const std::exception& e)
        {
            LOG_WARNING("[{}] Failed to persist state after add: {}", TAG, e.what());
        }
        rollBack.disarm();
    }
    purgePendingDeletions();
}

// False also for a name whose add is still running, as its handle has no instance yet. Since the
// lookup builds a string and may throw, the catch keeps the noexcept promise.
bool KVDBManager::exists(std::string_view name) const noexcept
{
    try
    {
        const auto handle = findHandle(name);
        return handle && handle->hasInstance();
    }
    catch (...)
    {
        return false;
    }
}

bool KVDBManager::isCreatedEmpty(std::string_view name) const noexcept
{
    try
    {
        const auto handle = findHandle(name);
        // Loaded once, so the null test and the flag concern the same instance even if a swap
        // happens in between.
        const auto instance = handle ? handle->loadInstance() : nullptr;
        return instance && instance->createdEmpty();
    }
    catch (...)
    {
        return false;
    }
}

// The name may be unregistered as soon as this returns. Writers therefore test the deleting mark
// again under the handle's mutex, and lookups cope with a missing instance.
std::shared_ptr<DbHandle> KVDBManager::requireHandle(std::string_view name) const
{
    auto handle = findHandle(name);
    if (!handle)
    {
        throw error(fmt::format("KVDB '{}': not found, call add() first", name));
    }
    return handle;
}

void KVDBManager::put(std::string_view name, std::string_view key, std::string_view value)
{
    const auto handle = requireHandle(name);
    // Held until the mark is cleared, so no swap or removal can exchange the instance between the
    // write and the flag.
    std::lock_guard handleLock(handle->mutex());
    if (handle->isDeleting())
    {
        throw error(fmt::format("KVDB '{}': cannot put while being deleted", name));
    }
    namedFailure(name, [&] { handle->put(key, value); });
    // Reached only after a successful write; a failed put throws above and leaves the
    // created-empty mark as it was.
    if (const auto instance = handle->loadInstance())
    {
        instance->setCreatedEmpty(false);
    }
}

// Takes no handle mutex, so lookups do not wait for a put, swap or save on the same name.
std::optional<json::Json> KVDBManager::get(std::string_view name, std::string_view key) const
{
    const auto handle = requireHandle(name);
    return namedFailure(name, [&] { return handle->get(key); });
}

std::vector<std::optional<json::Json>> KVDBManager::multiGet(std::string_view name,
                                                             const std::vector<std::string_view>& keys) const
{
    const auto handle = requireHandle(name);
    return namedFailure(name, [&] { return handle->multiGet(keys); });
}

void KVDBManager::hotSwap(std::string_view sourceView, std::string_view targetView)
{
    // Beyond being pointless, a swap with itself would lock the same mutex twice below.
    if (sourceView == targetView)
    {
        throw error(fmt::format("KVDB '{}': cannot hot-swap to itself", sourceView));
    }
    const std::string sourceName(sourceView);
    std::shared_ptr<DbHandle> source;
    std::shared_ptr<DbHandle> target;
    {
        // Both names are looked up under one lock, so the pair comes from a single state of the
        // table.
        std::shared_lock lock(m_tableMutex);
        const auto foundTarget = m_table.find(std::string(targetView));
        if (foundTarget == m_table.end())
        {
            throw error(fmt::format("KVDB target '{}': not found, call add() first", targetView));
        }
        const auto foundSource = m_table.find(sourceName);
        if (foundSource == m_table.end())
        {
            throw error(fmt::format("KVDB source '{}': not found, call add() first", sourceView));
        }
        target = foundTarget->second;
        source = foundSource->second;
    }

    {
        // Both mutexes are taken together with deadlock avoidance, so swaps running in opposite
        // directions cannot block each other. The table lock is already released here: handle
        // mutexes come before it, as the erase and the save below take it while holding them.
        std::scoped_lock handleLocks(target->mutex(), source->mutex());
        if (target->isDeleting())
        {
            throw error(fmt::format("KVDB target '{}': cannot swap, database is being deleted", targetView));
        }
        if (source->isDeleting())
        {
            throw error(fmt::format("KVDB source '{}': cannot swap, database is being deleted", sourceView));
        }
        // An empty source is one whose add has not finished or whose database another swap has
        // just taken.
        if (!source->hasInstance())
        {
            throw error(fmt::format("KVDB source '{}': no instance available for hot-swap", sourceView));
        }

        // The target keeps serving its old database until the second exchange, so its readers see
        // either the old or the new one and no gap. No files move: the data stays in the directory
        // made under the source's name, and only the saved state ties it to the target.
        auto incoming = source->exchangeInstance(nullptr);
        incoming->setCreatedEmpty(false);
        auto previous = target->exchangeInstance(std::move(incoming));
        if (previous)
        {
            // The path is copied out in its own statement, because the next one moves the instance
            // away.
            auto directory = std::filesystem::path(previous->path());
            retireInstance(std::move(previous), std::move(directory));
        }
        // Erased before the save, so that the document no longer lists the source.
        eraseIfSame(sourceName, source);

        try
        {
            saveStateToStore();
        }
        catch (const std::exception& e)
        {
            LOG_WARNING("[{}] Failed to persist state after hot-swap: {}", TAG, e.what());
        }
    }
    // Runs after the handle locks are released, since closing a database and deleting its files
    // can be slow.
    purgePendingDeletions();
}

void KVDBManager::remove(std::string_view nameView)
{
    const std::string name(nameView);
    std::shared_ptr<DbHandle> handle;
    {
        std::unique_lock lock(m_tableMutex);
        const auto found = m_table.find(name);
        if (found == m_table.end())
        {
            throw error(fmt::format("KVDB '{}': not found", name));
        }
        handle = found->second;
        // Unregistered first, so new lookups no longer find the name and it can be added again at
        // once. An add still working on this handle holds its mutex, so the lock below waits for
        // it and the fresh instance is retired too.
        m_table.erase(found);
    }

    {
        std::lock_guard handleLock(handle->mutex());
        // Set before the instance is taken out, so that a reader finding none can tell a deletion
        // from a handle not yet filled.
        if (!handle->markDeleting())
        {
            throw error(fmt::format("KVDB '{}': already being deleted", name));
        }
        if (auto previous = handle->exchangeInstance(nullptr))
        {
            auto directory = std::filesystem::path(previous->path());
            retireInstance(std::move(previous), std::move(directory));
        }
        try
        {
            saveStateToStore();
        }
        catch (const std::exception& e)
        {
            LOG_WARNING("[{}] Failed to persist state after removal: {}", TAG, e.what());
        }
    }
    purgePendingDeletions();
}

// The queue's reference keeps the instance alive, so a reader finishing its lookup does not have
// to close the database and delete the files itself.
void KVDBManager::retireInstance(std::shared_ptr<DbInstance> instance, std::filesystem::path directory)
{
    instance->markForDeletion();
    std::lock_guard lock(m_deletionMutex);
    m_pendingDeletions.push_back({std::move(instance), std::move(directory)});
}

std::size_t KVDBManager::purgePendingDeletions()
{
    std::lock_guard lock(m_deletionMutex);
    std::size_t released = 0;
    for (auto it = m_pendingDeletions.begin(); it != m_pendingDeletions.end();)
    {
        // Retired instances are in no handle any more: the count only goes down.
        if (it->instance.use_count() == 1)
        {
            // A count of 1 means only the queue is left, and the erase closes the database and
            // deletes its directory. With one lookup still running the count is 2, and the entry
            // waits for the next add, swap or removal.
            it = m_pendingDeletions.erase(it);
            ++released;
        }
        else
        {
            ++it;
        }
    }
    return released;
}

void KVDBManager::saveStateToStore()
{
    std::lock_guard saveLock(m_saveMutex);

    // Paths from the previous document stand in for names that have no instance at this moment,
    // such as the source of a swap between its two exchanges. A bad entry ends the preload, but
    // paths read before it are still used.
    std::unordered_map<std::string, std::string> persistedPaths;
    try
    {
        const auto read = m_store->readDoc(stateName());
        if (const auto* document = std::get_if<json::Json>(&read))
        {
            if (const auto entries = document->getArray())
            {
                for (const auto& entry : *entries)
                {
                    auto state = DBState::fromJson(entry);
                    persistedPaths.emplace(std::move(state.name), std::move(state.instancePath));
                }
            }
        }
    }
    catch (const std::exception& e)
    {
        LOG_DEBUG("[{}] Could not preload previous persisted paths: {}", TAG, e.what());
    }

    json::Json document;
    document.setArray();
    {
        std::shared_lock lock(m_tableMutex);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        for (const auto& [name, handle] : m_table)
        {
            DBState state {name, {}, static_cast<int64_t>(now)};
            if (const auto instance = handle->loadInstance())
            {
                // Stored relative to the root, for instance "ioc_urls_full/0a1b2c3d", and joined
                // to the root again when restored.
                state.instancePath = std::filesystem::relative(instance->path(), m_root).string();
            }
            else if (const auto found = persistedPaths.find(name); found != persistedPaths.end())
            {
                state.instancePath = found->second;
            }
            // A name still being added has no directory yet; an entry without
            // one could not be read back.
            if (!state.instancePath.empty())
            {
                document.appendJson(state.toJson());
            }
        }
    }
    if (const auto failure = m_store->upsertDoc(stateName(), document))
    {
        throw error(fmt::format("Failed to save KVDB state to store: {}", failure->message));
    }
}

void KVDBManager::loadStateFromStore()
{
    try
    {
        const auto read = m_store->readDoc(stateName());
        // A document that cannot be read, or is no array, throws before the sweep below, so no
        // directory is deleted on the strength of an unreadable state.
        if (const auto* failure = std::get_if<base::Error>(&read))
        {
            throw error(fmt::format("Failed to read KVDB state from store: {}", failure->message));
        }
        const auto entries = std::get<json::Json>(read).getArray();
        if (!entries)
        {
            throw error("Invalid KVDB state: expected JSON array");
        }
        std::set<std::filesystem::path> named;
        for (std::size_t index = 0; index < entries->size(); ++index)
        {
            const auto& entry = (*entries)[index];
            // Even a bad entry keeps the directory it names.
            if (const auto path = entry.getString("/instance_path"); path && isContainedRelativePath(*path))
            {
                // Normalized like the directories in the sweep, so that "./a/b" and "a/b" count as
                // the same path.
                named.insert((m_root / *path).lexically_normal());
            }
            // Each entry fails on its own: a bad or unrestorable one is logged and the loop goes
            // on with the next.
            try
            {
                const auto state = DBState::fromJson(entry);
                try
                {
                    restoreDatabase(state.name, state.instancePath);
                }
                catch (const std::exception& e)
                {
                    LOG_WARNING("[{}] Failed to restore DB '{}' from '{}': {}", TAG, state.name, state.instancePath,
                                e.what());
                }
            }
            catch (const std::exception& e)
            {
                LOG_WARNING("[{}] Skipped saved state entry {} ({}): {}", TAG, index, entry.str(), e.what());
            }
        }
        // Runs within the constructor, before any add can create a directory that the saved state
        // does not name yet.
        removeUnnamedDirectories(named);
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[{}] Failed to load persisted state: {}. Starting fresh", TAG, e.what());
    }
}

void KVDBManager::removeUnnamedDirectories(const std::set<std::filesystem::path>& named) const
{
    namespace fs = std::filesystem;
    // With <root>/a/11111111 named, <root>/a matches it part by part and is kept, while
    // <root>/a/22222222 and <root>/b match nothing.
    const auto holdsNamed = [&](const fs::path& directory)
    {
        // Paths order element by element, so the ones below a directory follow it.
        const auto found = named.upper_bound(directory);
        if (found == named.end())
        {
            return false;
        }
        auto part = found->begin();
        for (const auto& element : directory)
        {
            if (part == found->end() || *part != element)
            {
                return false;
            }
            ++part;
        }
        return true;
    };
    std::function<void(const fs::path&)> sweep = [&](const fs::path& parent)
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(parent, ec))
        {
            const auto directory = entry.path().lexically_normal();
            // Plain files and symbolic links are left alone, and a link is not followed out of the
            // root. A named directory is kept whole, without looking inside.
            if (entry.is_symlink(ec) || !entry.is_directory(ec) || named.contains(directory))
            {
                continue;
            }
            if (holdsNamed(directory))
            {
                // Holds a named directory further down, so only its other children are candidates
                // for removal.
                sweep(directory);
                continue;
            }
            std::error_code removal;
            fs::remove_all(directory, removal);
            if (removal)
            {
                LOG_WARNING("[{}] Failed to remove unlisted directory '{}': {}", TAG, directory.string(),
                            removal.message());
            }
            else
            {
                LOG_WARNING("[{}] Removed directory '{}' that no saved database names", TAG, directory.string());
            }
        }
    };
    sweep(m_root.lexically_normal());
}

// Opens one saved database and registers it, without marking it as created empty. A failed open is
// logged and leaves the name unregistered.
void KVDBManager::restoreDatabase(const std::string& name, const std::string& instancePath)
{
    if (!isValidDatabaseName(name))
    {
        throw error("invalid database name");
    }
    // The saved path is input like any other: "../x" or an absolute path would open a database
    // outside the root.
    if (!isContainedRelativePath(instancePath))
    {
        throw error("instance path leaves the root directory");
    }
    const auto directory = m_root / instancePath;
    std::error_code ec;
    if (!std::filesystem::exists(directory, ec))
    {
        // Left unregistered, so that the name can be added afresh.
        LOG_DEBUG("[{}] Directory of DB '{}' is gone, not restored", TAG, name);
        return;
    }
    RocksDbPtr db;
    if (auto failure = openRocksDb(directory.string(), false, db))
    {
        LOG_WARNING("[{}] Failed to open DB '{}': {}", TAG, name, *failure);
        return;
    }
    auto handle = std::make_shared<DbHandle>(name);
    handle->exchangeInstance(std::make_shared<DbInstance>(std::move(db), directory.string()));
    std::unique_lock lock(m_tableMutex);
    // If the state lists a name twice, the first restored entry stays and this emplace changes
    // nothing.
    m_table.emplace(name, std::move(handle));
}
} // namespace ioc::kvdb
