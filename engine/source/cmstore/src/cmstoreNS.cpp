// A namespace's resources on disk: reads, writes, deletes, the policy and outputs.
#include "cmstoreNS.hpp"

#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include <base/logging.hpp>
#include <cmstore/fileUtils.hpp>
#include <cmstore/outputs.hpp>

#include "plainName.hpp"
#include "resourceFiles.hpp"

namespace cm::store
{
namespace fs = std::filesystem;

namespace
{
// Keeps one namespace directory in step with an in-memory index, m_cache, that maps each UUID to a
// name and type. Resource lookups go through the index under a shared m_mutex, and the file path
// is then derived from name and type. Changes hold the mutex exclusively and reach the disk
// through writeDurably and deleteDurably, which in staged mode collect paths in m_unflushed until
// flushStaged runs. Creation writes the file before the index and deletion updates the index
// before the file, so a failed step can be undone. The policy file and the outputs are handled by
// path, outside the index.
constexpr auto POLICY_FILE = "policy.json";

// The type comes from the first part of the name. A name of one part has no type in front, and a
// KVDB prefix is turned into UNDEFINED as well, because a KVDB is not addressed as an asset.
ResourceType typeFromAssetName(const base::Name& name)
{
    const auto& parts = name.parts();
    if (parts.size() < 2)
    {
        return ResourceType::UNDEFINED;
    }
    const auto type = resourceTypeFromString(parts.front());
    return type == ResourceType::KVDB ? ResourceType::UNDEFINED : type;
}

ResourceType checkedAssetType(const base::Name& name)
{
    const auto type = typeFromAssetName(name);
    if (type == ResourceType::UNDEFINED)
    {
        throw std::runtime_error("Asset type could not be determined from name: " + name.fullName());
    }
    return type;
}

std::string contentId(const json::Json& content)
{
    auto uuid = content.getString("/id");
    if (!uuid)
    {
        throw std::runtime_error("UUID field (/id) is missing in the provided content");
    }
    // The dereferenced optional is an lvalue, so without the move the string would be copied on
    // return.
    return std::move(*uuid);
}

} // namespace

// m_cachePath is built from the member m_storagePath, not from the parameter, which has been moved
// from by then. This depends on m_storagePath being declared before m_cachePath in the class. In
// staged mode m_indexUnwritten starts true, so the first flushStaged writes the index even if
// nothing was changed.
CMStoreNS::CMStoreNS(NamespaceId id, fs::path storagePath, fs::path defaultOutputsPath, Durability durability)
    : m_id(std::move(id))
    , m_storagePath(std::move(storagePath))
    , m_defaultOutputsPath(std::move(defaultOutputsPath))
    , m_cachePath(m_storagePath / "cache_ns.json")
    , m_durability(durability)
    , m_indexUnwritten(durability == Durability::Staged)
{
    if (!fs::exists(m_storagePath))
    {
        throw std::runtime_error("Storage path does not exist: " + m_storagePath.string());
    }
    if (!fs::is_directory(m_storagePath))
    {
        throw std::runtime_error("Storage path is not a directory: " + m_storagePath.string());
    }
    // No lock is taken: no other thread can hold this object during construction. Failures are
    // rethrown with the namespace id, which the inner message may not carry.
    try
    {
        loadCacheFromDisk();
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(
            fmt::format("Failed to initialize CMStoreNS for namespace '{}': {}", m_id.toStr(), e.what()));
    }
}

std::vector<std::tuple<std::string, std::string>> CMStoreNS::getCollection(ResourceType type) const
{
    std::shared_lock lock(m_mutex);
    const auto entries = m_cache.listByType(type);
    return {entries.begin(), entries.end()};
}

std::tuple<std::string, ResourceType> CMStoreNS::resolveNameFromUUID(const std::string& uuid) const
{
    std::shared_lock lock(m_mutex);
    const auto entry = m_cache.findByUUID(uuid);
    if (!entry)
    {
        throw std::runtime_error(fmt::format("Resource with UUID '{}' does not exist", uuid));
    }
    return {entry->first, entry->second};
}

std::string CMStoreNS::resolveUUIDFromName(const std::string& name, ResourceType type) const
{
    std::shared_lock lock(m_mutex);
    auto uuid = m_cache.findByNameType(name, type);
    if (!uuid)
    {
        throw std::runtime_error(
            fmt::format("Resource with name '{}' and type '{}' does not exist", name, resourceTypeToString(type)));
    }
    return std::move(*uuid);
}

// A name without a usable type throws here instead of giving false; false means a well-formed name
// that the index does not hold.
bool CMStoreNS::assetExistsByName(const base::Name& name) const
{
    const auto type = checkedAssetType(name);
    std::shared_lock lock(m_mutex);
    return m_cache.hasNameType(name.fullName(), type);
}

bool CMStoreNS::assetExistsByUUID(const std::string& uuid) const
{
    std::shared_lock lock(m_mutex);
    const auto entry = m_cache.findByUUID(uuid);
    if (!entry)
    {
        return false;
    }
    const auto [name, type] = *entry;
    if (type == ResourceType::INTEGRATION || type == ResourceType::KVDB)
    {
        return true;
    }
    // For the remaining types the prefix of the indexed name must agree with the indexed type. An
    // entry whose name yields UNDEFINED or another type is reported as not existing, without an
    // exception.
    const auto nameType = typeFromAssetName(base::Name(name));
    return nameType != ResourceType::UNDEFINED && nameType == type;
}

dataType::Policy CMStoreNS::getPolicy() const
{
    // The shared lock keeps upsertPolicy and deletePolicy out while the file is read. The index
    // knows nothing of the policy, so its absence shows up only in the read itself.
    std::shared_lock lock(m_mutex);
    return dataType::Policy::fromJson(readJsonFile(m_storagePath / POLICY_FILE));
}

dataType::Integration CMStoreNS::getIntegrationByName(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    // The index decides what exists: a file on disk that it does not list is reported as missing.
    // The lock stays held through the read, so the file cannot be deleted through this object
    // between the check and the read.
    if (!m_cache.hasNameType(name, ResourceType::INTEGRATION))
    {
        throw std::runtime_error(fmt::format("Integration with name '{}' does not exist", name));
    }
    return dataType::Integration::fromJson(
        readJsonFile(resourceFilePath(m_storagePath, name, ResourceType::INTEGRATION)), true);
}

dataType::Integration CMStoreNS::getIntegrationByUUID(const std::string& uuid) const
{
    std::shared_lock lock(m_mutex);
    const auto entry = m_cache.findByUUID(uuid);
    if (!entry)
    {
        throw std::runtime_error(fmt::format("Integration with UUID '{}' does not exist", uuid));
    }
    // The UUID may belong to any type, and the path below is built for an integration, so a
    // different type has to be refused first.
    if (entry->second != ResourceType::INTEGRATION)
    {
        throw std::runtime_error(fmt::format(
            "Resource with UUID '{}' is a '{}' not an Integration", uuid, resourceTypeToString(entry->second)));
    }
    return dataType::Integration::fromJson(
        readJsonFile(resourceFilePath(m_storagePath, entry->first, ResourceType::INTEGRATION)), true);
}

dataType::KVDB CMStoreNS::getKVDBByName(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    if (!m_cache.hasNameType(name, ResourceType::KVDB))
    {
        throw std::runtime_error(fmt::format("KVDB with name '{}' does not exist", name));
    }
    return dataType::KVDB::fromJson(readJsonFile(resourceFilePath(m_storagePath, name, ResourceType::KVDB)), true);
}

dataType::KVDB CMStoreNS::getKVDBByUUID(const std::string& uuid) const
{
    std::shared_lock lock(m_mutex);
    const auto entry = m_cache.findByUUID(uuid);
    if (!entry)
    {
        throw std::runtime_error(fmt::format("KVDB with UUID '{}' does not exist", uuid));
    }
    if (entry->second != ResourceType::KVDB)
    {
        throw std::runtime_error(
            fmt::format("Resource with UUID '{}' is a '{}' not a KVDB", uuid, resourceTypeToString(entry->second)));
    }
    return dataType::KVDB::fromJson(
        readJsonFile(resourceFilePath(m_storagePath, entry->first, ResourceType::KVDB)), true);
}

json::Json CMStoreNS::getAssetByName(const base::Name& name) const
{
    const auto type = checkedAssetType(name);
    const auto fullName = name.fullName();
    std::shared_lock lock(m_mutex);
    if (!m_cache.hasNameType(fullName, type))
    {
        throw std::runtime_error(fmt::format(
            "Asset with name '{}' and type '{}' does not exist", fullName, resourceTypeToString(type)));
    }
    return readJsonFile(resourceFilePath(m_storagePath, fullName, type));
}

json::Json CMStoreNS::getAssetByUUID(const std::string& uuid) const
{
    std::shared_lock lock(m_mutex);
    const auto entry = m_cache.findByUUID(uuid);
    if (!entry)
    {
        throw std::runtime_error(fmt::format("Asset with UUID '{}' does not exist", uuid));
    }
    // The type comes from the index and is not restricted, so the UUID of an integration or KVDB
    // gives its stored document too.
    return readJsonFile(resourceFilePath(m_storagePath, entry->first, entry->second));
}

std::vector<json::Json> CMStoreNS::getOutputsForSpace(std::string_view space) const
{
    // The default set is the fallback: a space without a directory of its own gets it, as does one
    // that is not a plain name. No lock is needed, since the path is fixed at construction and the
    // namespace's index is not involved.
    auto directory = m_defaultOutputsPath / "default";
    // A space names an outputs set only when it is one plain path component.
    if (isPlainName(space))
    {
        const auto own = m_defaultOutputsPath / std::string(space);
        if (fs::is_directory(own))
        {
            directory = own;
        }
    }
    return readOutputFiles(directory);
}

std::string CMStoreNS::createResource(const std::string& name, ResourceType type, const json::Json& content)
{
    const auto typeName = resourceTypeToString(type);
    const auto alreadyExists = [&]
    { return std::runtime_error(fmt::format("Resource with name '{}' and type '{}' already exists", name, typeName)); };
    {
        // A cheap early refusal that lets other readers continue. The scope must end before the
        // exclusive lock below, because a shared_mutex cannot be upgraded and a thread locking it
        // twice has undefined behaviour.
        std::shared_lock lock(m_mutex);
        if (m_cache.hasNameType(name, type))
        {
            throw alreadyExists();
        }
    }
    const auto path = resourceFilePath(m_storagePath, name, type);
    // contentUUID works on this copy, as the caller's content is const. The copy, in the state
    // contentUUID leaves it, is what gets written.
    auto stored = content;
    const auto uuid = contentUUID(stored);

    std::unique_lock lock(m_mutex);
    if (m_cache.hasUUID(uuid))
    {
        throw std::runtime_error(fmt::format("Resource with UUID '{}' already exists", uuid));
    }
    // Checked again because the lock was free in between: two threads creating the same name can
    // both pass the first check, and the second to arrive here must be refused.
    if (m_cache.hasNameType(name, type))
    {
        throw alreadyExists();
    }
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as present. A missing
    // file may set ec too, which is why that one error is let through above the type check.
    const auto present = fs::symlink_status(path, ec).type();
    if (ec && ec != std::errc::no_such_file_or_directory)
    {
        // The system refuses the name itself, such as one too long with its extension.
        throw std::runtime_error(fmt::format(
            "Failed to create resource file '{}' of type '{}': {}", path.string(), typeName, ec.message()));
    }
    // The index has no such entry, yet something occupies the path. Refusing keeps that file from
    // being overwritten and makes it true that the path is free when the write below is told so.
    if (present != fs::file_type::not_found)
    {
        throw std::runtime_error(fmt::format("Resource name '{}' of type '{}' collides with an existing resource file '{}'",
                                             name,
                                             typeName,
                                             path.filename().string()));
    }
    writeResource(path, type, stored, "Failed to create resource file '{}' of type '{}': {}", true);
    // Added after the write succeeded, so a failed write leaves the index untouched.
    m_cache.add(uuid, name, type);
    try
    {
        flushCacheToDisk();
    }
    catch (const std::exception&)
    {
        // A refused creation leaves nothing: neither in the index nor as a file a restart would adopt.
        m_cache.removeByUUID(uuid);
        // A failed cleanup is only logged, so that the caller receives the index failure that
        // caused the rollback.
        if (const auto error = deleteDurably(path))
        {
            LOG_ERROR("[CM::Store::NS] Failed to remove the file of refused resource '{}': {}", name, *error);
        }
        throw;
    }
    return uuid;
}

void CMStoreNS::updateResourceByName(const std::string& name, ResourceType type, const json::Json& content)
{
    const auto path = resourceFilePath(m_storagePath, name, type);
    const auto uuid = contentId(content);

    std::unique_lock lock(m_mutex);
    const auto indexed = m_cache.findByNameType(name, type);
    if (!indexed)
    {
        throw std::runtime_error(
            fmt::format("Resource with name '{}' and type '{}' does not exist", name, resourceTypeToString(type)));
    }
    // The index is not rewritten on update, so content carrying another UUID would leave the file
    // and its index entry in disagreement.
    if (uuid != *indexed)
    {
        throw std::runtime_error(
            fmt::format("UUID '{}' in content does not match existing resource UUID '{}' for name '{}' and type '{}'",
                        uuid,
                        *indexed,
                        name,
                        resourceTypeToString(type)));
    }
    // The index names the same UUID, name and type: it stays as it is on disk.
    writeResource(path, type, content, "Failed to update resource file '{}' of type '{}': {}");
}

void CMStoreNS::updateResourceByUUID(const std::string& uuid, const json::Json& content)
{
    const auto contentUuid = contentId(content);
    if (contentUuid != uuid)
    {
        throw std::runtime_error(
            fmt::format("UUID '{}' in content does not match provided UUID '{}'", contentUuid, uuid));
    }
    std::unique_lock lock(m_mutex);
    const auto entry = m_cache.findByUUID(uuid);
    if (!entry)
    {
        throw std::runtime_error(fmt::format("Resource with UUID '{}' does not exist", uuid));
    }
    // Name and type come from the index, so a different name inside the content does not move the
    // file.
    writeResource(resourceFilePath(m_storagePath, entry->first, entry->second),
                  entry->second,
                  content,
                  "Failed to update resource file '{}' of type '{}': {}");
}

void CMStoreNS::deleteResourceByName(const std::string& name, ResourceType type)
{
    std::unique_lock lock(m_mutex);
    const auto uuid = m_cache.findByNameType(name, type);
    if (!uuid)
    {
        throw std::runtime_error(
            fmt::format("Resource with name '{}' and type '{}' does not exist", name, resourceTypeToString(type)));
    }
    deleteResource(*uuid, name, type);
}

void CMStoreNS::deleteResourceByUUID(const std::string& uuid)
{
    std::unique_lock lock(m_mutex);
    const auto entry = m_cache.findByUUID(uuid);
    if (!entry)
    {
        throw std::runtime_error(fmt::format("Resource with UUID '{}' does not exist", uuid));
    }
    deleteResource(uuid, entry->first, entry->second);
}

void CMStoreNS::upsertPolicy(const dataType::Policy& policy)
{
    const auto path = m_storagePath / POLICY_FILE;
    std::unique_lock lock(m_mutex);
    // Creates or replaces alike. The created argument is left at false because nothing has checked
    // whether a policy is already there.
    if (const auto error = writeDurably(path, policy.toJson().str()))
    {
        throw std::runtime_error(fmt::format("Failed to upsert policy file '{}': {}", path.string(), *error));
    }
}

void CMStoreNS::deletePolicy()
{
    const auto path = m_storagePath / POLICY_FILE;
    std::unique_lock lock(m_mutex);
    if (const auto error = deleteDurably(path))
    {
        throw std::runtime_error(fmt::format("Failed to delete policy file '{}': {}", path.string(), *error));
    }
}

// The failure text is a format string with placeholders for path, type and error, in that order.
// It is known only at run time, hence fmt::runtime, and a text asking for a fourth argument would
// throw a format error instead.
void CMStoreNS::writeResource(
    const fs::path& path, ResourceType type, const json::Json& content, const char* failure, bool created)
{
    if (const auto error = writeDurably(path, content.str(), created))
    {
        throw std::runtime_error(
            fmt::format(fmt::runtime(failure), path.string(), resourceTypeToString(type), *error));
    }
}

// Returns nothing on success and the error text on failure. In staged mode the first file created
// in a directory goes through writeFileUnflushed, as the parent is not listed yet; a second one
// finds the parent in m_unflushed and takes createFileUnflushed. Updates pass created as false and
// use writeFileUnflushed. The exclusive lock also guards m_unflushed.
std::optional<std::string> CMStoreNS::writeDurably(const fs::path& path, std::string_view content, bool created)
{
    if (m_durability == Durability::EachChange)
    {
        return writeFile(path, content);
    }
    // Nobody sees a staged directory before it is flushed and published, so
    // a new file in one already written to needs no temporary.
    auto error = created && m_unflushed.contains(path.parent_path()) ? createFileUnflushed(path, content)
                                                                      : writeFileUnflushed(path, content);
    if (!error)
    {
        // Both are needed: flushing the file secures its contents, flushing the directory secures
        // the entry that names it.
        m_unflushed.insert(path);
        m_unflushed.insert(path.parent_path());
    }
    return error;
}

std::optional<std::string> CMStoreNS::deleteDurably(const fs::path& path)
{
    // A removal is durable once its directory is flushed.
    auto error = deleteFile(path);
    if (!error && m_durability == Durability::Staged)
    {
        // A file that is gone can no longer be flushed. Creating and then deleting a resource in
        // staged mode therefore leaves just its directory in the set.
        m_unflushed.erase(path);
        m_unflushed.insert(path.parent_path());
    }
    return error;
}

void CMStoreNS::flushStaged()
{
    std::unique_lock lock(m_mutex);
    // The index is written before the flush so that one pass covers it together with the files it
    // describes.
    if (m_indexUnwritten)
    {
        if (const auto error = writeFileUnflushed(m_cachePath, m_cache.serialize().str()))
        {
            throw std::runtime_error("Failed to dump cache to disk: " + *error);
        }
        m_unflushed.insert(m_cachePath);
        m_indexUnwritten = false;
    }
    // The index sits directly in this directory, so its entry needs the directory flushed, even
    // when no other path led here.
    m_unflushed.insert(m_storagePath);
    if (const auto error = flushPaths({m_unflushed.begin(), m_unflushed.end()}))
    {
        throw std::runtime_error(fmt::format("Failed to flush namespace '{}' to disk: {}", m_id.toStr(), *error));
    }
    // Reached only after success. When flushPaths fails the set keeps its paths, the index
    // included, so another call tries them all again.
    m_unflushed.clear();
}

// Requires the exclusive lock, which both callers take. The uuid and name must not refer into
// m_cache, since the entry is removed first and the same strings are needed to restore it.
void CMStoreNS::deleteResource(const std::string& uuid, const std::string& name, ResourceType type)
{
    const auto path = resourceFilePath(m_storagePath, name, type);
    // The index first: a refused flush leaves the resource whole, in memory and on disk.
    m_cache.removeByUUID(uuid);
    try
    {
        flushCacheToDisk();
    }
    catch (const std::exception&)
    {
        m_cache.add(uuid, name, type);
        throw;
    }
    if (const auto error = deleteDurably(path))
    {
        // The file could not be removed, so the entry returns to memory and the index is flushed
        // again. A failure of that second flush is swallowed, and the caller hears of the failed
        // deletion.
        m_cache.add(uuid, name, type);
        try
        {
            flushCacheToDisk();
        }
        catch (const std::exception&)
        {
            // Its file is still there: the next start adopts it again.
        }
        throw std::runtime_error(fmt::format(
            "Failed to delete resource file '{}' of type '{}': {}", path.string(), resourceTypeToString(type), *error));
    }
}
} // namespace cm::store
