// The geo manager: loads the "geo/mmdb/0" record, syncs both databases from the manifest with
// checked downloads and retries, swaps them in and publishes their status.
#include <geo/manager.hpp>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <base/logging.hpp>
#include <base/name.hpp>
#include <replacing_file/replacingFile.hpp>
#include <store/istore.hpp>

#include "dbInstance.hpp"
#include "locator.hpp"
#include "md5Hex.hpp"

namespace geo
{
namespace
{
// The constructor reopens what the store record names, and remoteUpsert later walks manifest,
// syncType, processDbEntry and updateStore for each type. m_dbTypes maps a type to a file name and
// m_dbs maps that name to a handle; both are guarded by m_rwMapMutex once the manager is in use. A
// handle stays the same object while the instance inside it is swapped, so locators already given
// out follow an update. Status is gathered in m_status and becomes visible to readers only through
// publishStatus. The shared run flag is polled between steps so that a shutdown ends a sync early.
constexpr int DOWNLOAD_ATTEMPTS = 3;
// One hour in nanoseconds; the LL suffix makes the whole product 64-bit, which 3600 times a
// billion needs.
constexpr std::int64_t MANIFEST_WARNING_INTERVAL_NS = 3600LL * 1'000'000'000;
// This order is also the order of the entries in the published status.
constexpr Type TYPES[] = {Type::CITY, Type::ASN};

// The name is built on first use and then shared, so it does not depend on the order in which
// static objects are initialised.
const base::Name& recordName()
{
    static const base::Name name("geo/mmdb/0");
    return name;
}

// The last path component is the key of m_dbs: "/a/City.mmdb" and "/b/City.mmdb" both give
// "City.mmdb" and count as the same database.
std::string fileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// Pointer to a field of a type's member in the store record.
std::string field(Type type, const char* name)
{
    // For Type::CITY and "hash" this gives "/city/hash".
    return "/" + typeName(type) + "/" + name;
}

// Wall-clock time, because the value is written to the store and read back by later processes;
// m_clock serves only to space out warnings.
int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Restores databases from local files only, nothing is downloaded here. Each type is handled on
// its own: one with a bad record or an unreadable file is skipped and the other is still loaded.
// Only a null store or downloader makes the constructor itself throw.
Manager::Manager(std::shared_ptr<store::IStore> store,
                 std::shared_ptr<IDownloader> downloader,
                 portald::common::SteadyClock clock)
    : m_store(std::move(store))
    , m_downloader(std::move(downloader))
    , m_runFlag(std::make_shared<std::atomic<bool>>(true))
    , m_statusSnapshot(std::make_shared<const std::vector<GeoDbStatus>>())
    , m_clock(std::move(clock))
{
    if (!m_store)
    {
        throw std::runtime_error("Maxmindb manager needs a non-null store");
    }
    if (!m_downloader)
    {
        throw std::runtime_error("Maxmindb manager needs a non-null downloader");
    }

    // A store without the record is not an error, the databases then come with the first sync. The
    // status is still published, so readers find one entry per type instead of an empty list.
    const auto read = m_store->readDoc(recordName());
    if (const auto* failure = std::get_if<base::Error>(&read))
    {
        LOG_DEBUG("[Geo::Manager] Geo module do not have dbs in the store: {}", failure->message);
        publishStatus();
        return;
    }
    const auto& record = std::get<json::Json>(read);
    for (const auto type : TYPES)
    {
        const auto path = record.getString(field(type, "path"));
        const auto hash = record.getString(field(type, "hash"));
        const auto generatedAt = record.get<int64_t>(field(type, "generated_at"));
        // All three fields are required to register a database. A skipped type stays out of the
        // maps, so the next sync sees it as not open and fetches it again.
        if (!path || !hash || !generatedAt)
        {
            LOG_WARNING("[Geo::Manager] Geo store has incomplete {} database information, skipping", typeName(type));
            continue;
        }
        if (const auto failure = addDb(*path, *hash, *generatedAt, type))
        {
            LOG_ERROR("[Geo::Manager] Geo cannot add {} db '{}': {}", typeName(type), *path, failure->message);
            continue;
        }
        auto& status = m_status[type];
        status.available = true;
        status.hash = *hash;
        // This field is optional: without it the database is still available and only the time of
        // the last update keeps its default.
        if (const auto last = record.get<int64_t>(field(type, "last_successful_update")))
        {
            status.lastSuccessfulUpdate = static_cast<uint32_t>(*last);
        }
    }
    publishStatus();
}

Manager::~Manager() = default;

// Registers one file for a type that has none yet. The file is opened before either map is
// touched, so a failure leaves both maps as they were. No lock is taken: the constructor calls
// this before any other thread can hold the manager.
std::optional<base::Error> Manager::addDb(const std::string& path, const std::string& hash, int64_t createdAt, Type type)
{
    const auto name = fileName(path);
    if (const auto known = m_dbTypes.find(type); known != m_dbTypes.end())
    {
        return base::Error {fmt::format("Type '{}' already has the database '{}'", typeName(type), known->second)};
    }
    if (m_dbs.contains(name))
    {
        return base::Error {fmt::format("Database with name '{}' already exists", name)};
    }
    auto handle = std::make_shared<DbHandle>();
    try
    {
        handle->instance.store(std::make_shared<DbInstance>(path, hash, createdAt, type));
    }
    catch (const std::exception& e)
    {
        return base::Error {fmt::format("Cannot add database '{}': {}", path, e.what())};
    }
    m_dbs.emplace(name, std::move(handle));
    m_dbTypes.emplace(type, name);
    return std::nullopt;
}

// Takes no lock itself, so the caller must hold m_rwMapMutex, shared or unique. A registered type
// is not enough: processDbEntry registers the handle before its download, and until that succeeds
// the instance inside is null.
bool Manager::hasOpenDb(Type type) const
{
    const auto known = m_dbTypes.find(type);
    if (known == m_dbTypes.end())
    {
        return false;
    }
    const auto handle = m_dbs.find(known->second);
    return handle != m_dbs.end() && handle->second->instance.load() != nullptr;
}

// Any doubt counts as a reason to download: no open database, no readable record, no recorded hash
// or a recorded file that is gone. Only when all of these hold does the hash decide. The caller
// passes the open state in because finding it needs the map lock.
bool Manager::needsUpdate(Type type, const std::string& md5, bool open) const
{
    // A recorded file that did not open is as good as missing.
    if (!open)
    {
        return true;
    }
    const auto read = m_store->readDoc(recordName());
    if (std::holds_alternative<base::Error>(read))
    {
        return true;
    }
    const auto& record = std::get<json::Json>(read);
    const auto hash = record.getString(field(type, "hash"));
    if (!hash)
    {
        return true;
    }
    if (const auto path = record.getString(field(type, "path")))
    {
        // The overload with an error code does not throw; a path that cannot be examined counts as
        // absent.
        std::error_code ec;
        if (!std::filesystem::exists(*path, ec))
        {
            return true;
        }
    }
    return *hash != md5;
}

// Runs one sync of both types, one after the other. Problems are logged and put in the status, not
// returned to the caller.
void Manager::remoteUpsert(const std::string& manifestUrl, const std::string& cityPath, const std::string& asnPath)
{
    LOG_DEBUG("[Geo::Manager] Checking for geo database updates from manifest '{}'", manifestUrl);
    if (!m_runFlag->load())
    {
        LOG_DEBUG("[Geo::Manager] Shutdown requested, skipping geo sync");
        return;
    }

    auto fetched = m_downloader->downloadManifest(manifestUrl);
    if (const auto* failure = std::get_if<base::Error>(&fetched))
    {
        // A host without access to the address fails every sync: the first
        // failure warns, later ones at most once an hour, with their count.
        if (!m_manifestFailures)
        {
            m_manifestFailures.emplace(MANIFEST_WARNING_INTERVAL_NS, m_clock);
        }
        const auto report = m_manifestFailures->record();
        if (!report.report)
        {
            LOG_DEBUG("[Geo::Manager] Cannot download manifest from '{}': {}", manifestUrl, failure->message);
        }
        else if (report.occurrences <= 1)
        {
            // The host may have no way out at all: the warning says how to stop trying.
            LOG_WARNING("[Geo::Manager] Cannot download manifest from '{}': {} (on a host without access, "
                        "verdictd.geo_sync_interval=0 in the internal options turns the download off)",
                        manifestUrl,
                        failure->message);
        }
        else
        {
            LOG_WARNING("[Geo::Manager] Cannot download manifest from '{}': {} ({} failed syncs {})",
                        manifestUrl,
                        failure->message,
                        report.occurrences,
                        report.windowText());
        }
        // Only the sync state changes: available, hash and the last update time stay, since a
        // database that is already open goes on serving lookups.
        for (const auto type : TYPES)
        {
            m_status[type].status = SyncStatus::FAILED;
        }
        publishStatus();
        return;
    }
    // Dropping the limiter ends the run of failures, so the next one warns at once as a first
    // failure instead of waiting out the hour.
    m_manifestFailures.reset();
    LOG_DEBUG("[Geo::Manager] Manifest downloaded successfully");
    const auto& manifest = std::get<json::Json>(fetched);
    const auto generatedAt = manifest.get<int64_t>("/generated_at");

    // The path is a reference to a parameter of remoteUpsert, which outlives the loop, so no
    // string is copied.
    struct Step
    {
        Type type;
        const std::string& path;
        const char* label;
    };
    for (const auto& step : {Step {Type::CITY, cityPath, "CITY"}, Step {Type::ASN, asnPath, "ASN"}})
    {
        // The flag was tested on entry, before the city database; it is tested again here because
        // that sync may have taken long.
        if (step.type == Type::ASN && !m_runFlag->load())
        {
            LOG_DEBUG("[Geo::Manager] Shutdown requested, skipping ASN database sync");
            return;
        }
        // For the city this reads "/city/url" and "/city/md5". A missing member becomes an empty
        // string, which syncType reports and skips, so a manifest may offer just one type.
        const auto member = "/" + typeName(step.type);
        syncType(step.type,
                 step.path,
                 manifest.getString(member + "/url").value_or(""),
                 manifest.getString(member + "/md5").value_or(""),
                 generatedAt,
                 step.label);
    }
    LOG_DEBUG("[Geo::Manager] Finished synchronization of geo databases");
}

// Decides whether one type needs work and keeps its status in step with the outcome;
// processDbEntry does the work itself.
void Manager::syncType(Type type,
                       const std::string& path,
                       const std::string& url,
                       const std::string& md5,
                       std::optional<int64_t> generatedAt,
                       const char* label)
{
    if (url.empty() || md5.empty() || path.empty())
    {
        LOG_WARNING("[Geo::Manager] {} database not present in manifest or path not provided", label);
        return;
    }
    const auto name = fileName(path);
    bool open = false;
    {
        // The lock covers only the map lookup and is released before needsUpdate reads the store
        // and the file system.
        std::shared_lock lock(m_rwMapMutex);
        open = hasOpenDb(type);
    }
    if (!needsUpdate(type, md5, open))
    {
        LOG_DEBUG("[Geo::Manager] No changes detected for {} database '{}'", label, name);
        return;
    }
    auto& status = m_status[type];
    // Tested only once an update is known to be needed: a manifest without the time does no harm
    // while the hashes agree.
    if (!generatedAt)
    {
        status.status = SyncStatus::FAILED;
        LOG_WARNING("[Geo::Manager] Cannot update {} database '{}': manifest has no valid '{}' field",
                    label,
                    name,
                    "generated_at");
        publishStatus();
        return;
    }

    // Published before the download starts, so that readers see the update while it is running.
    status.status = SyncStatus::UPDATING;
    publishStatus();
    LOG_INFO("[Geo::Manager] Changes detected for {} database '{}', updating...", label, name);
    if (const auto failure = processDbEntry(path, type, url, md5, *generatedAt))
    {
        // A failed update leaves available and hash alone, so the status keeps describing the last
        // database that was installed.
        status.status = SyncStatus::FAILED;
        LOG_WARNING("[Geo::Manager] Failed to process {} database '{}': {}", label, name, failure->message);
    }
    else
    {
        status.available = true;
        status.hash = md5;
        status.lastSuccessfulUpdate = static_cast<uint32_t>(nowSeconds());
        status.status = SyncStatus::READY;
        LOG_INFO("[Geo::Manager] Successfully updated {} database '{}'", label, name);
    }
    publishStatus();
}

// Works in an order that keeps the old database usable until the new one is proven: register the
// handle, download, extract beside the target, open, rename, swap, record. The map lock is held
// only for the first step.
std::optional<base::Error> Manager::processDbEntry(
    const std::string& path, Type type, const std::string& url, const std::string& md5, int64_t generatedAt)
{
    const auto name = fileName(path);
    std::shared_ptr<DbHandle> handle;
    {
        std::unique_lock lock(m_rwMapMutex);
        const auto known = m_dbTypes.find(type);
        // A type keeps its file name for the life of the manager. With "a.mmdb" registered, a path
        // ending in "b.mmdb" is refused, while another directory with the same file name passes.
        if (known != m_dbTypes.end() && known->second != name)
        {
            return base::Error {
                fmt::format("The name '{}' does not correspond to any database for type '{}'. If you want it to "
                            "correspond, please delete the existing database and recreate it with this name.",
                            name,
                            typeName(type))};
        }
        // Two types sharing a file name would share one handle.
        for (const auto& [otherType, otherName] : m_dbTypes)
        {
            if (otherType != type && otherName == name)
            {
                return base::Error {fmt::format(
                    "The name '{}' is already used by the {} database", name, typeName(otherType))};
            }
        }
        // Asked again under the unique lock, because another sync may have installed this very
        // file since syncType looked. That counts as success.
        if (!needsUpdate(type, md5, hasOpenDb(type)))
        {
            return std::nullopt;
        }
        // An existing handle is reused, never replaced: locators keep only a weak pointer to it
        // and would expire with the old one. The operator creates an empty slot for a new name,
        // filled just below.
        auto& slot = m_dbs[name];
        if (!slot)
        {
            slot = std::make_shared<DbHandle>();
        }
        handle = slot;
        // Has no effect when the type is already registered; the test above made sure that the
        // name is then the same.
        m_dbTypes.emplace(type, name);
    }

    // Runs without the lock, so lookups and listings are not held up by a slow transfer. The local
    // copy of the handle keeps it alive meanwhile.
    auto downloaded = downloadVerified(url, md5);
    if (auto* failure = std::get_if<base::Error>(&downloaded))
    {
        return std::move(*failure);
    }
    const auto& content = std::get<std::string>(downloaded);

    // A short temporary name beside the database; an existing file keeps its
    // mode and owner, a new one is 0640.
    std::error_code ec;
    // The error code overload keeps a failure from being thrown out of a function that reports
    // errors by value.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    auto opened = base::ReplacingFile::open(path, {.allowedRoot = {}, .newFileMode = 0640});
    if (const auto* refused = std::get_if<base::ReplaceFailure>(&opened))
    {
        return base::Error {fmt::format("Cannot replace db '{}': {}", path, refused->message)};
    }
    auto& replacement = std::get<base::ReplacingFile>(opened);
    const auto tmp = replacement.temporary().string();
    if (auto failure = m_downloader->extractGz(content, tmp))
    {
        return failure;
    }
    // The new file is opened, and so checked, before it replaces the old one;
    // its mapping stays valid across the rename.
    std::shared_ptr<DbInstance> instance;
    try
    {
        instance = std::make_shared<DbInstance>(tmp, path, md5, generatedAt, type);
    }
    catch (const std::exception& e)
    {
        return base::Error {fmt::format("Cannot open updated db '{}': {}", path, e.what())};
    }
    // An Unsynced failure is logged and the update goes on; any other one returns before the
    // handle is touched, so lookups stay on the old database.
    if (const auto failed = replacement.commit(); failed && failed->stage == base::ReplaceFailure::Stage::Unsynced)
    {
        LOG_WARNING("{}", failed->message);
    }
    else if (failed)
    {
        return base::Error {fmt::format("Cannot replace db '{}': {}", path, failed->message)};
    }
    // From here on locators sharing this handle read the new file. The record comes last: if the
    // process ends before it is written, the old hash remains and the next sync fetches the file
    // again.
    handle->instance.store(std::move(instance));
    return updateStore(path, type, md5, generatedAt);
}

// Returns the archive as downloaded, still compressed, since the manifest's hash is compared with
// those bytes and not with the extracted database.
std::variant<std::string, base::Error> Manager::downloadVerified(const std::string& url, const std::string& md5) const
{
    // The loop has no end condition because the last attempt returns on every path: failures of
    // attempts 1 and 2 warn and retry, attempt 3 yields the content or an error.
    for (int attempt = 1;; ++attempt)
    {
        if (!m_runFlag->load())
        {
            return base::Error {"Shutdown requested, aborting geo database download"};
        }
        auto downloaded = m_downloader->downloadHTTPS(url);
        if (auto* content = std::get_if<std::string>(&downloaded))
        {
            const auto digest = md5Hex(*content);
            // The comparison is exact, against lower-case hex. An empty digest, which md5Hex gives
            // when it fails, cannot match because syncType turned away an empty hash.
            if (digest == md5)
            {
                return std::move(*content);
            }
            if (attempt == DOWNLOAD_ATTEMPTS)
            {
                return base::Error {
                    fmt::format("MD5 mismatch for database '{}'. Expected: {}, Got: {}", url, md5, digest)};
            }
            LOG_WARNING("[Geo::Manager] Download attempt {}/{} for '{}' returned a corrupt file (MD5 mismatch). "
                        "Retrying.",
                        attempt,
                        DOWNLOAD_ATTEMPTS,
                        url);
            continue;
        }
        // A transfer stopped by the shutdown also arrives as a failure; this reports it as a
        // shutdown and not as a download problem worth a retry.
        if (!m_runFlag->load())
        {
            return base::Error {"Shutdown requested, aborting geo database download"};
        }
        const auto& message = std::get<base::Error>(downloaded).message;
        if (attempt == DOWNLOAD_ATTEMPTS)
        {
            return base::Error {fmt::format("Cannot download database from '{}': {}", url, message)};
        }
        LOG_WARNING("[Geo::Manager] Download attempt {}/{} for '{}' failed: {}. Retrying.",
                    attempt,
                    DOWNLOAD_ATTEMPTS,
                    url,
                    message);
    }
}

// Edits the stored document instead of building a new one, so updating the city leaves the members
// under "/asn" as they were. Without a readable document it starts from an empty one.
std::optional<base::Error>
Manager::updateStore(const std::string& path, Type type, const std::string& md5, int64_t generatedAt)
{
    auto read = m_store->readDoc(recordName());
    json::Json record;
    if (auto* existing = std::get_if<json::Json>(&read))
    {
        record = std::move(*existing);
    }
    record.setString(path, field(type, "path"));
    record.setString(md5, field(type, "hash"));
    record.setInt64(generatedAt, field(type, "generated_at"));
    record.setInt64(nowSeconds(), field(type, "last_successful_update"));
    if (const auto failure = m_store->upsertDoc(recordName(), record))
    {
        return base::Error {fmt::format("Cannot update internal store for '{}': {}", path, failure->message)};
    }
    return std::nullopt;
}

// Builds a new list and swaps the pointer in one step. A published list is never changed
// afterwards, so readers see either the old status or the new one, not a mixture. Changes to
// m_status stay invisible until this is called.
void Manager::publishStatus()
{
    auto snapshot = std::make_shared<std::vector<GeoDbStatus>>();
    for (const auto type : TYPES)
    {
        auto entry = m_status[type];
        entry.type = typeName(type);
        snapshot->push_back(std::move(entry));
    }
    m_statusSnapshot.store(std::move(snapshot));
}

// Copies the current snapshot without the map lock, so it can answer while a sync is under way.
std::vector<GeoDbStatus> Manager::getDbStatus() const
{
    return *m_statusSnapshot.load();
}

std::vector<DbInfo> Manager::listDbs() const
{
    std::shared_lock lock(m_rwMapMutex);
    std::vector<DbInfo> list;
    for (const auto& [name, handle] : m_dbs)
    {
        // The local shared pointer keeps the instance alive while its fields are copied, even if a
        // sync swaps it out; a handle still waiting for its first download is left out.
        if (const auto instance = handle->instance.load())
        {
            list.push_back({name, instance->path(), instance->hash(), instance->createdAt(), instance->type()});
        }
    }
    return list;
}

// Succeeds as soon as the type is registered, even before its first download is done. The locator
// holds the handle weakly, so it does not keep a database alive after the manager drops it.
std::variant<std::shared_ptr<ILocator>, ErrorCode> Manager::getLocator(Type type) const
{
    std::shared_lock lock(m_rwMapMutex);
    const auto known = m_dbTypes.find(type);
    if (known == m_dbTypes.end())
    {
        return ErrorCode::TYPE_NOT_AVAILABLE;
    }
    // The name is sure to be found: the maps gain their entries together, under the unique lock or
    // in the constructor.
    return std::make_shared<Locator>(m_dbs.at(known->second));
}

// Clears the flag and returns without waiting; a running sync notices at its next test of it.
void Manager::requestShutdown()
{
    m_runFlag->exchange(false);
    LOG_INFO("[Geo::Manager] Shutdown requested");
}
} // namespace geo
