// The content store: loading namespace directories, creating one out of sight, and
// deleting one.
#include <cmstore/cmstore.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include <base/logging.hpp>
#include <base/utils/stringUtils.hpp>
#include <cmstore/fileUtils.hpp>

#include "cmstoreNS.hpp"
#include "plainName.hpp"

namespace cm::store
{
namespace fs = std::filesystem;

namespace
{
// Not plain names, so never loaded as namespaces.
constexpr std::string_view FILLING_PREFIX = ".filling-";
// A namespace being deleted goes out of sight whole before its files go; deletes take
// the store's lock, so one name serves them all and stays short for any namespace.
constexpr std::string_view DELETING = ".deleting";

// An empty namespace: its directory and an empty index, flushed or not.
void makeNamespaceDirectory(const fs::path& directory, bool flushed)
{
    std::error_code ec;
    // A directory that already exists is no error here, so the callers check for it or remove it
    // beforehand.
    fs::create_directory(directory, ec);
    if (ec)
    {
        throw std::runtime_error("Failed to create namespace directory: " + directory.string() + ": " + ec.message());
    }
    if (const auto error = setDirectoryPermissions(directory))
    {
        throw std::runtime_error("Failed to set permissions on namespace directory: " + directory.string() + ": "
                                 + *error);
    }
    const auto cacheFile = directory / "cache_ns.json";
    // The unflushed form suits only a staging directory, whose content has to be flushed before a
    // rename publishes it.
    if (const auto error = flushed ? writeFile(cacheFile, "[]") : writeFileUnflushed(cacheFile, "[]"))
    {
        throw std::runtime_error("Failed to create cache file for namespace: " + cacheFile.string() + ": " + *error);
    }
}

// Logs a failure instead of throwing: it runs inside a catch block, where a throw would replace
// the first error, and in a destructor, where it would end the process.
void removeRefused(const fs::path& directory)
{
    std::error_code ec;
    fs::remove_all(directory, ec);
    if (ec)
    {
        LOG_ERROR("[CM::Store] Failed to remove the directory of refused namespace '{}': {}",
                  directory.string(),
                  ec.message());
    }
}

// Returns the exception for the caller to throw, so the throw stays visible where the path ends.
// The name is cut to keep the message short.
std::runtime_error doesNotExist(const NamespaceId& id)
{
    return std::runtime_error("Namespace does not exist: " + base::utils::string::truncateWithSize(id.toStr(), 128));
}

// Tries real writes instead of reading mode bits, so a read-only mount is found as well. Files and
// directories are tried apart since the store needs both. Leftovers of a killed start do no harm:
// the file is truncated and an existing directory is accepted.
void probeWritable(const fs::path& basePath)
{
    const auto probe = basePath / ".kelto_test_write_permission";
    {
        std::ofstream file(probe, std::ios::out | std::ios::trunc);
        if (!file)
        {
            throw std::runtime_error("Cannot write to base path: " + basePath.string() + ": " + std::strerror(errno));
        }
    }
    fs::remove(probe);

    const auto directory = basePath / ".kelto_test_dir_permission";
    std::error_code ec;
    fs::create_directory(directory, ec);
    if (ec)
    {
        throw std::runtime_error("Cannot create directory in base path: " + basePath.string() + ": " + ec.message());
    }
    fs::remove(directory, ec);
}
} // namespace

CMStore::CMStore(std::string_view basePath, std::string_view defaultOutputsPath)
    : m_basePath(basePath)
    , m_defaultOutputsPath(defaultOutputsPath)
{
    if (m_basePath.empty() || !m_basePath.has_root_directory())
    {
        throw std::runtime_error("Base path must be an absolute path");
    }
    // The overload without an error code may throw filesystem_error, which derives from
    // std::runtime_error, so callers still see the promised type.
    if (!fs::is_directory(m_basePath))
    {
        throw std::runtime_error("Base path must exist and be a directory: " + m_basePath.string());
    }
    if (m_defaultOutputsPath.empty() || !m_defaultOutputsPath.has_root_directory())
    {
        throw std::runtime_error("Default outputs path does not exist: " + m_defaultOutputsPath.string());
    }
    if (!fs::is_directory(m_defaultOutputsPath))
    {
        throw std::runtime_error("Default outputs path is not a directory: " + m_defaultOutputsPath.string());
    }
    probeWritable(m_basePath);
    loadAllNamespacesFromDisk();
}

CMStore::~CMStore() = default;

void CMStore::loadAllNamespacesFromDisk()
{
    std::unique_lock lock(m_mutex);
    m_namespaces.clear();
    for (const auto& entry : fs::directory_iterator(m_basePath))
    {
        if (!entry.is_directory())
        {
            continue;
        }
        const auto name = entry.path().filename().string();
        // Tested before the plain-name check, which would merely skip these directories and leave
        // them on disk.
        if (name.starts_with(FILLING_PREFIX) || name == DELETING)
        {
            std::error_code ec;
            fs::remove_all(entry.path(), ec);
            LOG_WARNING("[CM::Store] Removed '{}', left by an unfinished namespace {}{}",
                        entry.path().string(),
                        name.starts_with(FILLING_PREFIX) ? "import" : "delete",
                        ec ? ": " + ec.message() : std::string());
            continue;
        }
        if (!isPlainName(name))
        {
            LOG_WARNING("[CM::Store] Ignoring directory '{}': not a valid namespace name", entry.path().string());
            continue;
        }
        NamespaceId id(name);
        // A directory with a reserved name is passed over without a log line and stays as it is.
        if (isReservedNamespace(id))
        {
            continue;
        }
        // Nothing here catches a throw, so one namespace that cannot be loaded stops the
        // construction of the whole store.
        auto store = std::make_shared<CMStoreNS>(id, entry.path(), m_defaultOutputsPath);
        m_namespaces.emplace(std::move(id), std::move(store));
    }
}

// The pointer is copied under the shared lock, which raises its use count. Delete and rename read
// that count under the exclusive lock, so it cannot grow between their check and their change.
std::shared_ptr<CMStoreNS> CMStore::find(const NamespaceId& id) const
{
    std::shared_lock lock(m_mutex);
    const auto it = m_namespaces.find(id);
    if (it == m_namespaces.end())
    {
        throw doesNotExist(id);
    }
    return it->second;
}

// The same object as getNS gives, only seen through the narrower type, so changes made through the
// other view reach this reader.
std::shared_ptr<ICMStoreNSReader> CMStore::getNSReader(const NamespaceId& id) const
{
    return find(id);
}

std::shared_ptr<ICMstoreNS> CMStore::getNS(const NamespaceId& id) const
{
    return find(id);
}

void CMStore::checkCreatable(const NamespaceId& id) const
{
    if (m_namespaces.count(id) != 0 || m_filling.count(id) != 0)
    {
        throw std::runtime_error("Namespace already exists: " + id.toStr());
    }
    if (isReservedNamespace(id))
    {
        throw std::runtime_error("Namespace name is forbidden: " + id.toStr());
    }
    // Catches directories the registry does not know, such as one made by hand after the start.
    const auto directory = m_basePath / id.toStr();
    if (fs::exists(directory))
    {
        throw std::runtime_error("Namespace directory already exists on disk: " + directory.string());
    }
}

std::shared_ptr<ICMstoreNS> CMStore::createNamespace(const NamespaceId& id)
{
    std::unique_lock lock(m_mutex);
    // Must stay outside the try block: the handler removes the directory, which after a refusal
    // here could be that of an existing namespace.
    checkCreatable(id);
    const auto directory = m_basePath / id.toStr();
    try
    {
        makeNamespaceDirectory(directory, true);
        auto store = std::make_shared<CMStoreNS>(id, directory, m_defaultOutputsPath);
        m_namespaces.emplace(id, store);
        // The caller now holds a second reference, so the namespace can be neither deleted nor
        // renamed until it is let go.
        return store;
    }
    catch (const std::exception&)
    {
        // A refused namespace leaves no directory, which a restart would load or trip on.
        removeRefused(directory);
        throw;
    }
}

std::shared_ptr<ICMstoreNS> CMStore::createNamespace(const NamespaceId& id, const Fill& fill)
{
    {
        // The lock covers only the claim on the name. The fill may take long, and lookups and
        // other creations go on meanwhile; m_filling keeps the name from being taken by a creation
        // or a rename.
        std::unique_lock lock(m_mutex);
        checkCreatable(id);
        m_filling.insert(id);
    }
    // For a namespace "abc" this is ".filling-abc" in the base path, next to the final directory,
    // so that publishing is a single rename.
    const auto staging = m_basePath / (std::string(FILLING_PREFIX) + id.toStr());
    // Until published: the name is given back and the hidden directory removed.
    struct Release
    {
        CMStore& store;
        const NamespaceId& id;
        const fs::path& staging;
        bool published {false};
        ~Release()
        {
            if (!published)
            {
                // Removed while the name is still claimed. The other way round, a new fill of the
                // same name could start in this path and lose its files.
                removeRefused(staging);
            }
            // Runs on success too: by then the registry itself holds the name and the claim is no
            // longer needed.
            std::unique_lock lock(store.m_mutex);
            store.m_filling.erase(id);
        }
    } release {*this, id, staging};

    // What a crash left of an earlier fill of this name, when no start removed it yet.
    std::error_code ec;
    fs::remove_all(staging, ec);
    makeNamespaceDirectory(staging, false);
    {
        // The block ends this store's use here before the directory moves, since it was built for
        // the staging path.
        const auto filling =
            std::make_shared<CMStoreNS>(id, staging, m_defaultOutputsPath, CMStoreNS::Durability::Staged);
        fill(filling);
        // Comes before the rename, so that the final name cannot appear after a crash with content
        // that was not yet durable.
        filling->flushStaged();
    }

    const auto directory = m_basePath / id.toStr();
    // Declared after release, so that on a throw it is unlocked first; the destructor of release
    // takes the same mutex, which is not recursive, and would otherwise block for ever.
    std::unique_lock lock(m_mutex);
    // A rename would replace an empty directory made by hand meanwhile.
    if (fs::exists(directory))
    {
        throw std::runtime_error("Namespace directory already exists on disk: " + directory.string());
    }
    fs::rename(staging, directory, ec);
    if (ec)
    {
        throw std::runtime_error(fmt::format(
            "Failed to publish namespace directory: {} -> {}: {}", staging.string(), directory.string(), ec.message()));
    }
    // The rename changes entries of the base directory, so it is that directory which has to be
    // flushed for the new name to last.
    if (const auto error = flushPaths({m_basePath}))
    {
        // Not yet durable, so not answered as stored: taken back out of sight.
        fs::rename(directory, staging, ec);
        // True when the step back failed: nothing is left at the staging path to remove, and the
        // directory keeps its final name, to be loaded by the next start.
        release.published = static_cast<bool>(ec);
        throw std::runtime_error(fmt::format("Failed to publish namespace directory: {}", *error));
    }
    release.published = true;
    // A fresh store on the final path; the one used for filling was bound to the staging path and
    // to staged durability.
    auto store = std::make_shared<CMStoreNS>(id, directory, m_defaultOutputsPath);
    m_namespaces.emplace(id, store);
    lock.unlock();
    return store;
}

void CMStore::deleteNamespace(const NamespaceId& id)
{
    std::unique_lock lock(m_mutex);
    const auto it = m_namespaces.find(id);
    if (it == m_namespaces.end())
    {
        throw doesNotExist(id);
    }
    // A count of 1 is the registry's own pointer. One caller still holding the result of getNS
    // makes it 2, and the delete is refused.
    if (const auto count = it->second.use_count(); count > 1)
    {
        throw std::runtime_error(fmt::format(
            "Cannot delete namespace '{}': active references detected (use_count={})", id.toStr(), count));
    }
    const auto directory = m_basePath / id.toStr();
    const auto hidden = m_basePath / DELETING;
    // What an earlier delete could not remove.
    std::error_code ec;
    // Has to go first, because a directory cannot be renamed onto one that is not empty.
    fs::remove_all(hidden, ec);
    // Out of sight in one step: a kill from here on leaves no part of the namespace listed.
    fs::rename(directory, hidden, ec);
    // The directory is already gone, for example removed by hand: only the registry entry is left
    // to drop, and the delete counts as done.
    if (ec == std::errc::no_such_file_or_directory)
    {
        m_namespaces.erase(it);
        return;
    }
    if (ec)
    {
        throw std::runtime_error("Failed to delete namespace directory: " + directory.string() + ": " + ec.message());
    }
    if (const auto error = flushPaths({m_basePath}))
    {
        // Not yet durable, so not answered as done: given back, unless it cannot be.
        fs::rename(hidden, directory, ec);
        // If the directory is back in place the entry stays and the delete can be tried again. If
        // not, the entry goes, as its files are no longer where the store expects them.
        if (ec)
        {
            m_namespaces.erase(it);
        }
        throw std::runtime_error("Failed to delete namespace directory: " + directory.string() + ": " + *error);
    }
    // From here the delete is durable, so trouble with the remaining files is only a warning; the
    // next delete or start tries again to remove them.
    m_namespaces.erase(it);
    fs::remove_all(hidden, ec);
    if (ec)
    {
        LOG_WARNING("[CM::Store] Namespace '{}' is deleted; what is left of its files in '{}' goes later: {}",
                    id.toStr(),
                    hidden.string(),
                    ec.message());
    }
}

void CMStore::renameNamespace(const NamespaceId& from, const NamespaceId& to)
{
    std::unique_lock lock(m_mutex);
    const auto it = m_namespaces.find(from);
    if (it == m_namespaces.end())
    {
        throw doesNotExist(from);
    }
    // Also refuses a rename to the same name, since that name is registered.
    if (m_namespaces.count(to) != 0 || m_filling.count(to) != 0)
    {
        throw std::runtime_error("Namespace already exists: " + to.toStr());
    }
    if (isReservedNamespace(to))
    {
        throw std::runtime_error("Namespace name is forbidden: " + to.toStr());
    }
    const auto fromDir = m_basePath / from.toStr();
    const auto toDir = m_basePath / to.toStr();
    if (!fs::exists(fromDir))
    {
        throw std::runtime_error("Namespace directory does not exist on disk: " + fromDir.string());
    }
    if (fs::exists(toDir))
    {
        throw std::runtime_error("Namespace directory already exists on disk: " + toDir.string());
    }
    // A holder would keep a store built for the old name and directory, so the rename needs the
    // registry's pointer to be the only one.
    if (const auto count = it->second.use_count(); count > 1)
    {
        throw std::runtime_error(fmt::format("Cannot rename namespace '{}' -> '{}': active references detected (use_count={})",
                                             from.toStr(),
                                             to.toStr(),
                                             count));
    }

    // Kept aside so that a failed rename can put the same store back under its old name; the
    // iterator is not valid after the erase.
    auto old = std::move(it->second);
    m_namespaces.erase(it);
    std::error_code ec;
    fs::rename(fromDir, toDir, ec);
    if (ec)
    {
        m_namespaces.emplace(from, std::move(old));
        throw std::runtime_error(
            fmt::format("Failed to rename namespace directory: {} -> {}: {}", fromDir.string(), toDir.string(), ec.message()));
    }
    // A new store is made because name and directory are given at construction; the old one is
    // dropped on return.
    m_namespaces.emplace(to, std::make_shared<CMStoreNS>(to, toDir, m_defaultOutputsPath));
}

// A name being filled gives false here although createNamespace refuses it, so a false answer does
// not promise that a creation will succeed.
bool CMStore::existsNamespace(const NamespaceId& id) const
{
    std::shared_lock lock(m_mutex);
    return m_namespaces.count(id) != 0;
}

// A copy taken under the shared lock, in no defined order. A listed namespace may be gone by the
// time it is looked up, and that lookup then throws.
std::vector<NamespaceId> CMStore::getNamespaces() const
{
    std::shared_lock lock(m_mutex);
    std::vector<NamespaceId> ids;
    ids.reserve(m_namespaces.size());
    for (const auto& [id, store] : m_namespaces)
    {
        ids.push_back(id);
    }
    return ids;
}
} // namespace cm::store
