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
constexpr auto TAG = "CM::Store::NS";
}

void CMStoreNS::loadCacheFromDisk()
{
    try
    {
        m_cache.deserialize(readJsonFile(m_cachePath));
        LOG_TRACE("Cache loaded from disk successfully");
        return;
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[{}] Failed to load cache from disk: {}. Rebuilding cache from storage", TAG, e.what());
    }
    rebuildCacheFromStorage();
}

void CMStoreNS::rebuildCacheFromStorage()
{
    LOG_TRACE("Rebuilding cache from storage...");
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

void CMStoreNS::flushCacheToDisk()
{
    if (const auto error = writeFile(m_cachePath, m_cache.serialize().str()))
    {
        LOG_ERROR("[{}] Failed to dump cache of namespace to disk: {}", TAG, *error);
        throw std::runtime_error("Failed to dump cache to disk: " + *error);
    }
    LOG_TRACE("Cache flushed to disk successfully at {}", m_cachePath.string());
}
} // namespace cm::store
