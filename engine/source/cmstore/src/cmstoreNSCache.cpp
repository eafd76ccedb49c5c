// Loading the namespace index and settling resource files a crash left unindexed.
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include <base/logging.hpp>
#include <cmstore/fileUtils.hpp>

#include "cmstoreNS.hpp"
#include "resourceFiles.hpp"

namespace cm::store
{
namespace fs = std::filesystem;

namespace
{
// Keeps a namespace's index, which maps UUIDs to resource names and types, in step with the files
// under the storage path. Loading reads the saved index first. If that fails, the index is rebuilt
// from the files; if it succeeds, files the index does not know are adopted or removed. Both paths
// change m_cache in memory and then go through one flush, which writes the index at once or, in a
// staged import, only marks it as unwritten.
constexpr auto TAG = "CM::Store::NS";
}

// A failed flush throws out of here on either path: the one in the rebuild runs inside the catch
// handler, and the one after settling stands outside the try block.
void CMStoreNS::loadCacheFromDisk()
{
    try
    {
        m_cache.deserialize(readJsonFile(m_cachePath));
        LOG_TRACE("Cache loaded from disk successfully");
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[{}] Failed to load cache from disk: {}. Rebuilding cache from storage", TAG, e.what());
        rebuildCacheFromStorage();
        return;
    }
    // Reached only with an index that was read whole, since settling deletes files it cannot
    // adopt. The index is written back only if an adoption changed it; removals alone leave it as
    // it was.
    if (settleUnindexedFiles())
    {
        flushCacheToDisk();
    }
}

// Works in two passes: first collects the paths the index accounts for, then walks the type
// directories for JSON files outside that set. Returns true if at least one file was adopted,
// which tells the caller to flush.
bool CMStoreNS::settleUnindexedFiles()
{
    std::set<fs::path> indexed;
    for (const auto type :
         {ResourceType::DECODER, ResourceType::OUTPUT, ResourceType::FILTER, ResourceType::INTEGRATION, ResourceType::KVDB})
    {
        for (const auto& [uuid, name] : m_cache.listByType(type))
        {
            try
            {
                indexed.insert(resourceFilePath(m_storagePath, name, type));
            }
            catch (const std::exception&)
            {
                // An index name the file rule refuses reaches no file.
            }
        }
    }

    bool changed = false;
    for (const auto& typeEntry : fs::directory_iterator(m_storagePath))
    {
        const auto type = resourceTypeFromDirectory(typeEntry.path().filename().string());
        if (!type || !typeEntry.is_directory())
        {
            continue;
        }
        for (const auto& fileEntry : fs::directory_iterator(typeEntry.path()))
        {
            const auto& path = fileEntry.path();
            // The lookup compares path text, so it relies on both sides starting from
            // m_storagePath.
            if (!fileEntry.is_regular_file() || path.extension() != ".json" || indexed.contains(path))
            {
                continue;
            }
            // A crash between a resource's write and the index's leaves its file
            // unreachable: adopted when it can be, removed otherwise.
            std::string reason;
            try
            {
                auto content = readJsonFile(path);
                const auto uuid = contentUUID(content);
                const auto name = resourceNameFromFile(path.filename().string(), *type);
                // The index stores a name, not a path, so a name that maps to a different path
                // would leave the entry pointing away from this file.
                if (resourceFilePath(m_storagePath, name, *type) != path)
                {
                    reason = "its name does not lead back to the file";
                }
                else if (m_cache.hasUUID(uuid))
                {
                    reason = fmt::format("its UUID '{}' belongs to another resource", uuid);
                }
                else
                {
                    m_cache.add(uuid, name, *type);
                    changed = true;
                    LOG_WARNING("[{}] Adopted resource file '{}' missing from the index as '{}' with UUID '{}'",
                                TAG, path.string(), name, uuid);
                    // Skips the removal below, which is reached only with a reason set by a
                    // refusal or an exception.
                    continue;
                }
            }
            catch (const std::exception& e)
            {
                reason = e.what();
            }
            if (const auto error = deleteFile(path))
            {
                LOG_WARNING("[{}] Failed to remove resource file '{}' missing from the index: {}", TAG, path.string(),
                            *error);
                continue;
            }
            LOG_WARNING("[{}] Removed resource file '{}' missing from the index: {}", TAG, path.string(), reason);
        }
    }
    return changed;
}

// Derives the whole index from the directory layout: the directory gives the type, the file name
// gives the resource name and the content gives the UUID. Unlike settling, it deletes nothing.
void CMStoreNS::rebuildCacheFromStorage()
{
    LOG_TRACE("Rebuilding cache from storage...");
    // A failed deserialize may have left entries behind, so the rebuild starts from nothing.
    m_cache.clear();
    for (const auto& typeEntry : fs::directory_iterator(m_storagePath))
    {
        if (!typeEntry.is_directory())
        {
            continue;
        }
        const auto directory = typeEntry.path().filename().string();
        const auto type = resourceTypeFromDirectory(directory);
        if (!type)
        {
            LOG_WARNING("[{}] Unknown resource type directory '{}' found in storage, skipping", TAG, directory);
            continue;
        }
        for (const auto& fileEntry : fs::directory_iterator(typeEntry.path()))
        {
            if (!fileEntry.is_regular_file())
            {
                continue;
            }
            // Caught per file, so one unreadable resource is logged and left out while the others
            // are still indexed.
            try
            {
                auto content = readJsonFile(fileEntry.path());
                const auto uuid = contentUUID(content);
                const auto name = resourceNameFromFile(fileEntry.path().filename().string(), *type);
                m_cache.add(uuid, name, *type);
            }
            catch (const std::exception& e)
            {
                LOG_WARNING(
                    "[{}] Failed to process resource file '{}': {}", TAG, fileEntry.path().string(), e.what());
            }
        }
    }
    LOG_TRACE("Cache rebuilt from storage successfully");
    flushCacheToDisk();
}

// In staged mode this returns without touching the disk, so returning normally does not mean that
// the index file is current.
void CMStoreNS::flushCacheToDisk()
{
    if (m_durability == Durability::Staged)
    {
        // Written once, by flushStaged: a staged import of n resources would write it n times.
        m_indexUnwritten = true;
        return;
    }
    if (const auto error = writeFile(m_cachePath, m_cache.serialize().str()))
    {
        LOG_ERROR("[{}] Failed to dump cache of namespace to disk: {}", TAG, *error);
        throw std::runtime_error("Failed to dump cache to disk: " + *error);
    }
    LOG_TRACE("Cache flushed to disk successfully at {}", m_cachePath.string());
}
} // namespace cm::store
