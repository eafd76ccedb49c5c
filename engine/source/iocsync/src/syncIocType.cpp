// Syncs one IOC type: downloads it into a temporary database, swaps it in only when complete,
// and rolls back the temporary database on failure.
#include <iocsync/iocSync.hpp>

#include <stdexcept>

#include <base/logging.hpp>
#include <base/utils/lockWeakPtr.hpp>
#include <base/utils/random.hpp>
#include <base/utils/stringUtils.hpp>
#include <iockvdb/ikvdbManager.hpp>
#include <iocsync/errorSummary.hpp>
#include <iocsync/iocDbName.hpp>
#include <iocsync/putOrAppendIoc.hpp>
#include <kiconnector/ikindexerConnector.hpp>

#include "syncConstants.hpp"
#include "syncedIocDatabase.hpp"

namespace ioc::sync
{
using base::utils::lockWeakPtr;

namespace
{
// "iocsync_<type>_<4 hex digits>", a fresh name per download.
std::string temporaryName(std::string_view iocType)
{
    return fmt::format("iocsync_{}_{}", iocType, base::utils::randomHexDigits(4));
}

// Rollbacks report their own failure and never replace the error being handled.
void removeQuietly(kvdb::IKVDBManager& manager, const std::string& name, std::string_view failureFormat)
{
    try
    {
        manager.remove(name);
    }
    catch (const std::exception& e)
    {
        // The format passed in must have three placeholders, filled in this order: log tag,
        // database name, error text.
        LOG_WARNING(failureFormat, kTag, name, e.what());
    }
}
} // namespace

// Works on an entry of m_databases by reference, so the caller must hold m_mutex. Standard
// exceptions become Outcome::Failed, which lets the run go on to the next type. For example, with
// "hash_md5-1" recorded and "hash_md5-2" in the indexer, the data is downloaded to a temporary
// database, swapped in, and then "hash_md5-2" is recorded.
IocSync::Outcome IocSync::syncIOCType(SyncedIOCDatabase& entry, const TypeHashes& hashes, kvdb::IKVDBManager& manager)
{
    const auto& type = entry.iocType;
    LOG_DEBUG("[{}] Synchronizing database for IOC type '{}'", kTag, type);
    try
    {
        const auto hash = hashes.find(type);
        // Without a remote hash there is nothing to compare with, so local data is left as it is.
        if (hash == hashes.end())
        {
            LOG_WARNING("[{}] Hash not found for IOC type '{}', skipping", kTag, type);
            return Outcome::Skipped;
        }
        const auto dbName = dbNameForIocType(type);
        // A database created empty at start counts as absent. Otherwise a recorded hash that still
        // matches would be answered with NoChanges and the database would stay empty.
        const bool present = manager.exists(dbName) && !manager.isCreatedEmpty(dbName);
        if (present && hash->second == entry.lastDataHash)
        {
            LOG_DEBUG("[{}] No changes detected for IOC type '{}'", kTag, type);
            return Outcome::NoChanges;
        }
        if (present)
        {
            LOG_INFO("[{}] Changes detected for IOC type '{}', updating...", kTag, type);
        }
        else if (entry.lastDataHash.empty() && manager.exists(dbName))
        {
            // The start made it empty and nothing was ever downloaded into it.
            LOG_INFO("[{}] Database '{}' for IOC type '{}' was created empty and has not been synchronized yet, "
                     "downloading it",
                     kTag, dbName, type);
        }
        else
        {
            // Reached when the database is missing, or when it was created empty although a hash
            // is on record, which means that data was once installed.
            LOG_WARNING("[{}] Database '{}' for IOC type '{}' has no valid instance (physical deletion detected), "
                        "forcing full resync",
                        kTag, dbName, type);
        }

        // Filling a separate database leaves the live one unchanged during the download, and a
        // partial copy can be dropped without touching it.
        const auto tempName = temporaryName(type);
        try
        {
            // False means the consumer was not ready. The temporary database has already been
            // removed then, as it has when an exception arrives, so neither path here cleans up.
            if (!downloadAndPopulateDB(type, tempName))
            {
                LOG_DEBUG("[{}] IOC consumer is not ready for type '{}', skipping", kTag, type);
                return Outcome::Skipped;
            }
        }
        catch (const std::exception& e)
        {
            LOG_WARNING("[{}] Failed to download IOCs for type '{}': {}", kTag, type, summarizeIndexerError(e.what()));
            return Outcome::Failed;
        }

        try
        {
            // Comes after the download, so a failed download does not leave a new, empty target
            // behind. From here until the swap is done, this method has to remove the temporary
            // database itself.
            ensureTargetDbExists(manager, dbName);
        }
        catch (const std::exception& e)
        {
            removeQuietly(manager, tempName, "[{}] Failed to rollback temporary database '{}': {}");
            LOG_WARNING("[{}] Failed to ensure target database for IOC type '{}': {}", kTag, type,
                        summarizeIndexerError(e.what()));
            return Outcome::Failed;
        }

        try
        {
            // Until this call succeeds, lookups under dbName do not see the downloaded data.
            manager.hotSwap(tempName, dbName);
        }
        catch (const std::exception& e)
        {
            removeQuietly(manager, tempName, "[{}] Failed to rollback temporary database '{}' after swap failure: {}");
            LOG_WARNING("[{}] Failed to hot-swap database for IOC type '{}': {}", kTag, type,
                        summarizeIndexerError(e.what()));
            return Outcome::Failed;
        }

        // Recorded after the swap on purpose. Set earlier, a failed swap would leave old data
        // under the new hash, and the next run would report NoChanges.
        entry.lastDataHash = hash->second;
        LOG_INFO("[{}] Synchronized IOC type '{}'", kTag, type);
        return Outcome::Updated;
    }
    catch (const std::exception& e)
    {
        // Catches what the inner handlers do not cover, such as dbNameForIocType throwing for a
        // type that is not in the table.
        LOG_WARNING("[{}] Failed to synchronize database for IOC type '{}': {}", kTag, type,
                    summarizeIndexerError(e.what()));
        return Outcome::Failed;
    }
}

// Returns true with the temporary database filled and left to the caller. Returns false if the
// consumer is not ready and throws if the download fails; in both cases it first tries to remove
// the database.
bool IocSync::downloadAndPopulateDB(const std::string& iocType, const std::string& tempName)
{
    const auto connector = lockWeakPtr(m_connector, "IndexerConnector");
    const auto manager = lockWeakPtr(m_manager, "KVDBIOCManager");
    // Stands outside the try block: if creation fails, there is nothing of ours to roll back.
    manager->add(tempName);
    try
    {
        std::size_t stored = 0;
        std::string firstError;
        const auto count = connector->streamIocsByType(
            iocType,
            m_batchSize,
            [&](const std::string& name, const std::string& document)
            {
                try
                {
                    // Keys are stored in lower case, so "Evil.com" and "evil.com" share one key
                    // and their documents gather in one array. The counter below then rises by
                    // two, as it counts documents and not keys.
                    putOrAppendIoc(manager, tempName, base::utils::toLowerCase(name), json::Json(std::string_view(document)));
                    ++stored;
                }
                catch (const std::exception& e)
                {
                    // Keeps the first error, since the count returned at the end tells how many
                    // documents failed but not why. Rethrowing lets the gateway count this one as
                    // failed.
                    if (firstError.empty())
                    {
                        firstError = e.what();
                    }
                    throw;
                }
            },
            std::string_view(kConsumer));
        // No count means the consumer was not ready, so whatever has been stored so far is
        // discarded.
        if (!count)
        {
            LOG_DEBUG("[{}] Consumer is not ready for IOC type '{}', rolling back database '{}'", kTag, iocType,
                      tempName);
            removeQuietly(*manager, tempName, "[{}] Failed to rollback database '{}' after consumer not ready: {}");
            return false;
        }
        // The gateway counts documents it could not deliver, or that we could not
        // store, instead of failing; such a copy is incomplete and must not go live.
        if (count->failed > 0)
        {
            // With 98 processed and 2 failed the message begins "2 of 100 IOC documents". It is
            // thrown inside the try block so that the handler below removes the incomplete
            // database.
            throw std::runtime_error(fmt::format("{} of {} IOC documents of type '{}' were not stored{}{}",
                                                 count->failed,
                                                 count->failed + count->processed,
                                                 iocType,
                                                 firstError.empty() ? "" : ", first error: ",
                                                 firstError));
        }
        LOG_DEBUG("[{}] Downloaded {} IOCs of type '{}' (processed {} docs)", kTag, stored, iocType, count->processed);
        // An empty result is still a success: the caller swaps in the empty database, so
        // indicators that are gone from the indexer disappear here too.
        if (stored == 0)
        {
            LOG_WARNING("[{}] No IOCs found for type '{}'", kTag, iocType);
        }
        return true;
    }
    catch (const std::exception& e)
    {
        removeQuietly(*manager, tempName, "[{}] Failed to rollback database '{}' after download failure: {}");
        throw std::runtime_error(fmt::format("Failed to download IOCs to database '{}': {}", tempName, e.what()));
    }
}

void IocSync::ensureTargetDbExists(kvdb::IKVDBManager& manager, std::string_view dbName)
{
    if (!manager.exists(dbName))
    {
        manager.add(dbName);
        LOG_INFO("[{}] Created target database '{}'", kTag, dbName);
    }
}
} // namespace ioc::sync
