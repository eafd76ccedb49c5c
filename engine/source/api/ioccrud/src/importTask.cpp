// One IOC import: lines parsed into temporary databases, hot-swapped for the live ones,
// the outcome written to the status document.
#include "importTask.hpp"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/json.hpp>
#include <base/logging.hpp>
#include <base/utils/random.hpp>
#include <iockvdb/ensureIocDatabases.hpp>
#include <iockvdb/iocTypes.hpp>
#include <iocsync/putOrAppendIoc.hpp>

#include "boundedLineReader.hpp"
#include "inputFile.hpp"
#include "iocStatus.hpp"

namespace api::ioccrud
{
namespace
{
// (database name, key) of one IOC document.
std::pair<std::string_view, std::string> parseIocDocument(const json::Json& document)
{
    // Each throw in this function is caught in importFile's line loop, so a bad document costs one
    // line and not the import. The key is returned as a string of its own, while the database name
    // is a view on the text of the matching IOC_TYPES entry.
    const auto name = document.getString("/name");
    if (!name || name->empty())
    {
        throw std::runtime_error("IOC document is missing a valid 'name' field");
    }
    const auto type = document.getString("/type");
    if (!type || type->empty())
    {
        throw std::runtime_error("IOC document is missing a valid 'type' field");
    }
    for (const auto& info : ioc::IOC_TYPES)
    {
        if (info.name == *type)
        {
            return {info.dbName, *name};
        }
    }
    throw std::runtime_error("Unknown IOC type: " + *type);
}

void removeTemporary(ioc::kvdb::IKVDBManager& manager, const std::string& name)
{
    // Failures stop here, because callers remove several databases in a row and one of them does
    // so while handling another error: a throw would skip the remaining removals and the status
    // update.
    try
    {
        manager.remove(name);
        LOG_DEBUG("[{}] Deleted unused temporary DB: {}", kTag, name);
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[{}] Failed to delete temporary DB {}: {}", kTag, name, e.what());
    }
}

// Clears the in-progress flag when the task ends, however it ends.
struct FlagRelease
{
    ~FlagRelease() { iocSyncInProgress().store(false); }
};

// Steps from the open to the outcome; throws on a failure that ends the import.
void importFile(const std::shared_ptr<ioc::kvdb::IKVDBManager>& manager,
                store::IStore& store,
                const std::filesystem::path& inputDir,
                const std::filesystem::path& file,
                const std::string& hash,
                std::string& suffix)
{
    // Nothing temporary exists yet and suffix is still empty, so these early returns leave nothing
    // to clean up.
    const int fd = openInsideInputDir(inputDir, file);
    if (fd < 0)
    {
        LOG_WARNING("[{}] Failed to open file: {}", kTag, file.string());
        updateStatus(store, "", "Failed to open file: " + file.string());
        return;
    }
    struct stat info {};
    // Checks the opened descriptor rather than the path, so the answer concerns the very file that
    // will be read, even if the path was replaced since the request. The reader does not own the
    // descriptor yet, hence the close by hand.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        LOG_WARNING("[{}] Not a regular file: {}", kTag, file.string());
        updateStatus(store, "", "Not a regular file: " + file.string());
        return;
    }
    // From here the reader closes the descriptor on every exit, exceptions included.
    BoundedLineReader reader(fd, kMaxLineBytes);

    // Written to the caller's string before any database is created, so if the creation throws
    // halfway, runImport knows which names to remove. A suffix looks like "_3fa1" and is appended
    // to each live database's name.
    suffix = "_" + base::utils::randomHexDigits(4);
    ioc::kvdb::ensureIocDatabases(manager, suffix);

    std::size_t lineNumber = 0;
    std::size_t processed = 0;
    std::size_t skipped = 0;
    std::string lastError;
    std::string line;
    for (auto read = reader.next(line); read != BoundedLineReader::Read::END; read = reader.next(line))
    {
        ++lineNumber;
        // Blank lines count for the line number but are neither processed nor skipped. The check
        // on LINE matters because an overlong line also arrives with an empty string.
        if (read == BoundedLineReader::Read::LINE && line.empty())
        {
            continue;
        }
        try
        {
            if (read == BoundedLineReader::Read::TOO_LONG)
            {
                // Thrown so that an overlong line takes the same path as a malformed one: counted,
                // logged and remembered as the last error.
                throw std::runtime_error(fmt::format("Line is longer than {} bytes", kMaxLineBytes));
            }
            const json::Json document {std::string_view(line)};
            const auto [dbName, key] = parseIocDocument(document);
            // Entries go to the temporary databases, so the live ones keep their content while the
            // file is being read.
            ioc::sync::putOrAppendIoc(manager, std::string(dbName) + suffix, key, document);
            ++processed;
        }
        catch (const std::exception& e)
        {
            ++skipped;
            LOG_DEBUG("[{}] Skipping line {}: {}", kTag, lineNumber, e.what());
            lastError = fmt::format("Line {}: {}", lineNumber, e.what());
        }
    }
    if (skipped > 0)
    {
        LOG_WARNING("[{}] Processed {} IOC entries, skipped {} invalid lines. Last error: {}",
                    kTag,
                    processed,
                    skipped,
                    lastError);
    }
    else
    {
        LOG_DEBUG("[{}] Processed {} IOC entries from file", kTag, processed);
    }

    // A file without one valid line must not replace live data. Three bad lines give "No valid IOC
    // lines in file (3 skipped). Last error: ...". A single valid line is enough to go on, however
    // many others were skipped.
    if (processed == 0)
    {
        for (const auto& info : ioc::IOC_TYPES)
        {
            removeTemporary(*manager, std::string(info.dbName) + suffix);
        }
        suffix.clear();
        const auto text = skipped > 0 ? fmt::format(
                              "No valid IOC lines in file ({} skipped). Last error: {}", skipped, lastError)
                                      : std::string("No valid IOC lines in file");
        LOG_WARNING("[{}] IOC sync rejected: {}", kTag, text);
        updateStatus(store, "", text);
        return;
    }

    std::size_t updated = 0;
    // The databases are swapped one after another, not as a unit. If a swap throws, the earlier
    // ones stay swapped, and since suffix is still set, runImport removes the temporaries that
    // remain.
    for (const auto& info : ioc::IOC_TYPES)
    {
        const std::string target(info.dbName);
        if (manager->exists(target))
        {
            manager->hotSwap(target + suffix, target);
            LOG_DEBUG("[{}] Hot-swap completed for DB: {}", kTag, target);
            ++updated;
        }
        else
        {
            // A missing live database is not created here; its temporary is dropped and the others
            // are still swapped.
            LOG_WARNING("[{}] Original DB {} does not exist, skipping hot-swap for this DB", kTag, target);
            removeTemporary(*manager, target + suffix);
        }
    }
    // Each temporary is now swapped in or handed to removeTemporary, so a failure after this point
    // must not start the cleanup in runImport.
    suffix.clear();
    LOG_INFO("[{}] IOC synchronization completed successfully, {} DBs updated", kTag, updated);
    // The one place that passes the request's hash on; the failure paths pass an empty one.
    // Skipped lines do not prevent this, they only add a message.
    updateStatus(store,
                 hash,
                 skipped > 0 ? fmt::format("Completed with {} skipped lines. Last error: {}", skipped, lastError)
                             : std::string());
}
} // namespace

void runImport(const std::weak_ptr<ioc::kvdb::IKVDBManager>& weakManager,
               const std::weak_ptr<store::IStore>& weakStore,
               const std::filesystem::path& inputDir,
               const std::filesystem::path& file,
               const std::string& hash)
{
    LOG_INFO("[{}] Starting IOC synchronization from file: {}", kTag, file.string());
    // Declared before the locked pointers and so destroyed after them, once the outcome has been
    // written on every path. getIocState relies on this order.
    const FlagRelease release;
    auto manager = weakManager.lock();
    if (!manager)
    {
        LOG_WARNING("[{}] KVDB Manager is not available, aborting IOC sync", kTag);
        // The reason can still be recorded if the store is alive; without a store, as below, the
        // log is the only trace.
        if (auto store = weakStore.lock())
        {
            updateStatus(*store, "", "KVDB Manager is not available");
        }
        return;
    }
    auto store = weakStore.lock();
    if (!store)
    {
        LOG_WARNING("[{}] Store is not available, aborting IOC sync", kTag);
        return;
    }

    // Set while temporary databases of this import exist that are neither swapped in nor removed.
    std::string suffix;
    try
    {
        importFile(manager, *store, inputDir, file, hash, suffix);
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[{}] IOC sync failed: {}", kTag, e.what());
        if (!suffix.empty())
        {
            for (const auto& info : ioc::IOC_TYPES)
            {
                // Creation may have stopped partway, or some temporaries may already have been
                // swapped in, so only those still present are removed.
                if (const auto name = std::string(info.dbName) + suffix; manager->exists(name))
                {
                    removeTemporary(*manager, name);
                }
            }
        }
        updateStatus(*store, "", std::string("IOC sync failed: ") + e.what());
    }
}
} // namespace api::ioccrud
