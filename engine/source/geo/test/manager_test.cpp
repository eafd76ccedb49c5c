// Tests of the geo manager with a fake downloader and a file store: sync and restart, updates,
// retries, bad archives, manifest problems, shutdown and stored records.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include <base/utils/stringUtils.hpp>
#include <geo/manager.hpp>
#include <store/fileDriver/fileDriver.hpp>
#include <store/store.hpp>
#include <testutils/logCapture.hpp>

#include "fakeDownloader.hpp"
#include "geoFixture.hpp"
#include "md5Hex.hpp"

namespace fs = std::filesystem;
using namespace geo;
using namespace geo::test;

namespace
{
// The store document in which the manager keeps its state between runs: path, hash and times under
// "/city" and "/asn". Tests read it through record(), and one writes a damaged copy back.
const base::Name RECORD("geo/mmdb/0");

// Store and databases live on disk in one temporary directory, so a second manager built over the
// same store stands for a restarted process. Tests steer a sync by changing the fake downloader's
// manifest and its answers by URL, then look at the status, the files and the stored record.
class GeoManagerTest : public testutils::LogCapture
{
protected:
    void SetUp() override
    {
        testutils::LogCapture::SetUp();
        m_store = std::make_shared<store::Store>(
            std::make_shared<store::drivers::FileDriver>(m_dir.path() / "store", true));
        m_downloader = std::make_shared<FakeDownloader>();
        // SetUp does not create the mmdb directory: the first sync has to.
        m_cityPath = (m_dir.path() / "mmdb" / "GeoLite2-City.mmdb").string();
        m_asnPath = (m_dir.path() / "mmdb" / "GeoLite2-ASN.mmdb").string();
    }

    // Publishes the databases of the variant as the manifest's archives.
    void publish(const std::string& variant, int64_t generatedAt = 1700000000)
    {
        json::Json manifest;
        manifest.setInt64(generatedAt, "/generated_at");
        for (const auto* kind : {"city", "asn"})
        {
            const auto archive = gzip(mmdbBytes(kind, variant));
            const auto url = std::string("https://cdn/") + kind + "-" + variant + ".mmdb.gz";
            // Answers are keyed by URL, and the URL holds the variant, so publishing "v2" leaves
            // the "v1" answers in place. Tests replace an entry to make one database's download
            // fail.
            m_downloader->answers[url] = {archive};
            manifest.setString(url, std::string("/") + kind + "/url");
            // The digest is of the compressed archive as downloaded, not of the database inside
            // it.
            manifest.setString(md5Hex(archive), std::string("/") + kind + "/md5");
        }
        m_downloader->manifest = manifest;
    }

    // Managers from here share the store and the downloader, so a later one sees what an earlier
    // one recorded, and the download count runs on across both.
    std::shared_ptr<Manager> makeManager() { return std::make_shared<Manager>(m_store, m_downloader); }
    void sync(Manager& manager) { manager.remoteUpsert("https://manifest", m_cityPath, m_asnPath); }

    json::Json record() const
    {
        // A document that cannot be read gives an empty Json, so a missing record shows up as
        // missing fields in the caller's checks.
        auto read = m_store->readDoc(RECORD);
        return std::holds_alternative<json::Json>(read) ? std::get<json::Json>(read) : json::Json();
    }

    // Gives the name or, on failure, the error's text, so that one string comparison covers both:
    // "Sydney" for v1, "Melbourne" for v2, "Database is not available" without a database.
    std::string cityName(Manager& manager, const std::string& ip = "1.2.3.4")
    {
        auto locator = manager.getLocator(Type::CITY);
        if (!std::holds_alternative<std::shared_ptr<ILocator>>(locator))
        {
            return "<no locator>";
        }
        const auto name = std::get<std::shared_ptr<ILocator>>(locator)->getString(ip, "city.names.en");
        return std::holds_alternative<std::string>(name) ? std::get<std::string>(name)
                                                         : std::string(toString(std::get<ErrorCode>(name)));
    }

    // Uses the enumerator's value as the index, which relies on getDbStatus() listing the types in
    // that order. The result refers into the given vector: with a temporary one it is valid only
    // to the end of the full expression.
    const GeoDbStatus& status(const std::vector<GeoDbStatus>& all, Type type) { return all.at(static_cast<int>(type)); }

    // Declared first and so destroyed last, after the store and the downloader are released.
    TempDir m_dir;
    std::shared_ptr<store::IStore> m_store;
    std::shared_ptr<FakeDownloader> m_downloader;
    std::string m_cityPath;
    std::string m_asnPath;
};

TEST_F(GeoManagerTest, StartsEmptyWithoutRecord)
{
    auto manager = makeManager();
    const auto all = manager->getDbStatus();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0].type, "city");
    EXPECT_EQ(all[1].type, "asn");
    for (const auto& entry : all)
    {
        EXPECT_FALSE(entry.available);
        // READY does not mean that a database is there: it is also the state before any sync.
        // Availability is a field of its own.
        EXPECT_EQ(entry.status, SyncStatus::READY);
    }
    EXPECT_EQ(std::get<ErrorCode>(manager->getLocator(Type::ASN)), ErrorCode::TYPE_NOT_AVAILABLE);
    EXPECT_TRUE(manager->listDbs().empty());

    EXPECT_THROW(Manager(nullptr, m_downloader), std::runtime_error);
    EXPECT_THROW(Manager(m_store, nullptr), std::runtime_error);
}

TEST_F(GeoManagerTest, SyncInstallsBothDatabasesAndSurvivesRestart)
{
    publish("v1");
    auto manager = makeManager();
    sync(*manager);

    EXPECT_EQ(cityName(*manager), "Sydney");
    // This list has ASN before city, the reverse of getDbStatus(), so status() must not be used to
    // index it.
    const auto listed = manager->listDbs();
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0].name, "GeoLite2-ASN.mmdb");
    EXPECT_EQ(listed[0].path, m_asnPath);
    EXPECT_EQ(listed[0].createdAt, 1700000000);
    EXPECT_EQ(listed[1].type, Type::CITY);

    const auto cityMd5 = std::get<json::Json>(m_downloader->manifest).getString("/city/md5").value();
    const auto all = manager->getDbStatus();
    EXPECT_TRUE(status(all, Type::CITY).available);
    EXPECT_EQ(status(all, Type::CITY).status, SyncStatus::READY);
    EXPECT_EQ(status(all, Type::CITY).hash, cityMd5);
    EXPECT_GT(status(all, Type::CITY).lastSuccessfulUpdate, 0U);

    const auto stored = record();
    EXPECT_EQ(stored.getString("/city/path"), m_cityPath);
    EXPECT_EQ(stored.getString("/city/hash"), cityMd5);
    EXPECT_EQ(stored.getInt64("/asn/generated_at"), 1700000000);
    EXPECT_TRUE(stored.getInt64("/asn/last_successful_update"));

    struct stat info {};
    ASSERT_EQ(::stat(m_cityPath.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: a newly installed file is
    // readable by its group and closed to others.
    EXPECT_EQ(info.st_mode & 0777, 0640U);
    // Two entries are the two databases, so the sync left no temporary file beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(m_cityPath).parent_path()), fs::directory_iterator()), 2);

    // No sync follows: the new manager has to open both databases from the stored record and the
    // files alone.
    auto restarted = makeManager();
    EXPECT_EQ(cityName(*restarted), "Sydney");
    EXPECT_EQ(status(restarted->getDbStatus(), Type::ASN).hash, stored.getString("/asn/hash"));
    EXPECT_TRUE(status(restarted->getDbStatus(), Type::ASN).available);
}

TEST_F(GeoManagerTest, UnchangedManifestDownloadsNothingUnlessTheFileIsGone)
{
    publish("v1");
    auto manager = makeManager();
    sync(*manager);
    const int first = m_downloader->downloads;
    EXPECT_EQ(first, 2);

    sync(*manager);
    EXPECT_EQ(m_downloader->downloads, first);

    // The hash in the record still equals the manifest's, so the missing file alone must cause the
    // download. ASN is not fetched again: 2 downloads become 3.
    fs::remove(m_cityPath);
    sync(*manager);
    EXPECT_EQ(m_downloader->downloads, first + 1);
    EXPECT_TRUE(fs::exists(m_cityPath));
}

TEST_F(GeoManagerTest, LocatorFollowsAnUpdate)
{
    publish("v1");
    auto manager = makeManager();
    // The locator is taken once, after the first sync, and held across the update: a caller need
    // not ask for a new one to see new data.
    auto early = std::get<std::shared_ptr<ILocator>>([&] {
        sync(*manager);
        return manager->getLocator(Type::CITY);
    }());
    EXPECT_EQ(std::get<std::string>(early->getString("1.2.3.4", "city.names.en")), "Sydney");

    // The operator's mode survives the replacement.
    ASSERT_EQ(::chmod(m_cityPath.c_str(), 0600), 0);
    // 0600 differs from the 0640 of a new install, so the check below can tell a kept mode from a
    // default one.
    publish("v2");
    sync(*manager);
    EXPECT_EQ(std::get<std::string>(early->getString("1.2.3.4", "city.names.en")), "Melbourne");
    struct stat info {};
    ASSERT_EQ(::stat(m_cityPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST_F(GeoManagerTest, LocatorOfAFirstDownloadThatFailed)
{
    publish("v1");
    auto manifest = std::get<json::Json>(m_downloader->manifest);
    // Only the city's download fails. ASN has its own URL and is still installed, hence the one
    // listed database.
    m_downloader->answers[manifest.getString("/city/url").value()] = {base::Error {"unreachable"}};
    auto manager = makeManager();
    sync(*manager);

    EXPECT_EQ(cityName(*manager), "Database is not available");
    EXPECT_EQ(status(manager->getDbStatus(), Type::CITY).status, SyncStatus::FAILED);
    EXPECT_EQ(manager->listDbs().size(), 1U);
}

TEST_F(GeoManagerTest, DownloadRetries)
{
    publish("v1");
    auto manifest = std::get<json::Json>(m_downloader->manifest);
    const auto cityUrl = manifest.getString("/city/url").value();
    // Read before the answers are replaced below, since it is also the last of the new ones.
    const auto archive = std::get<std::string>(m_downloader->answers[cityUrl].front());

    // The attempts in order: a transport error, a body whose digest does not match, then the right
    // archive. Three for the city and one for ASN make the 4 downloads.
    m_downloader->answers[cityUrl] = {base::Error {"reset"}, std::string("garbage"), archive};
    auto manager = makeManager();
    sync(*manager);
    EXPECT_EQ(cityName(*manager), "Sydney");
    EXPECT_EQ(m_downloader->downloads, 4);

    // An upper-case digest never matches: three attempts, then failure.
    publish("v2");
    // publish() replaced the whole manifest, so the copy taken earlier still describes v1.
    manifest = std::get<json::Json>(m_downloader->manifest);
    manifest.setString(base::utils::toUpperCase(manifest.getString("/city/md5").value()), "/city/md5");
    m_downloader->manifest = manifest;
    m_downloader->downloads = 0;
    sync(*manager);
    EXPECT_EQ(m_downloader->downloads, 3 + 1);
    EXPECT_EQ(status(manager->getDbStatus(), Type::CITY).status, SyncStatus::FAILED);
    // The v1 database goes on answering after the failed update; v2 would give "Melbourne".
    EXPECT_EQ(cityName(*manager), "Sydney");
}

TEST_F(GeoManagerTest, BadArchivesNeverReplaceTheInstalledDatabase)
{
    publish("v1");
    auto manager = makeManager();
    sync(*manager);
    const auto installed = readFile(m_cityPath);
    const auto storedHash = record().getString("/city/hash");

    // Both archives are published with their true digests, so they pass that check and have to be
    // refused for their content: one unpacks to something that is no database, the other is cut
    // short.
    const auto truncated = gzip(mmdbBytes("city", "v2")).substr(0, 200);
    for (const auto& archive : {gzip("not a database at all"), truncated})
    {
        json::Json manifest = std::get<json::Json>(m_downloader->manifest);
        manifest.setString("https://cdn/bad.gz", "/city/url");
        manifest.setString(md5Hex(archive), "/city/md5");
        m_downloader->manifest = manifest;
        m_downloader->answers["https://cdn/bad.gz"] = {archive};

        sync(*manager);
        EXPECT_EQ(status(manager->getDbStatus(), Type::CITY).status, SyncStatus::FAILED);
        EXPECT_EQ(readFile(m_cityPath), installed);
        EXPECT_FALSE(fs::exists(m_cityPath + ".tmp"));
        // The old hash must stay with the old file. With the new one recorded, the record would
        // describe an archive that was never installed.
        EXPECT_EQ(record().getString("/city/hash"), storedHash);
        EXPECT_EQ(cityName(*manager), "Sydney");
    }
}

TEST_F(GeoManagerTest, ManifestProblems)
{
    auto manager = makeManager();
    // Nothing is published yet, so the manifest itself cannot be had, and that marks both types as
    // failed.
    sync(*manager);
    for (const auto& entry : manager->getDbStatus())
    {
        EXPECT_EQ(entry.status, SyncStatus::FAILED);
    }

    publish("v1");
    auto manifest = std::get<json::Json>(m_downloader->manifest);
    manifest.erase("/asn/url");
    manifest.erase("/generated_at");
    m_downloader->manifest = manifest;
    // A new manager, because the first one's states are already FAILED and would hide which of
    // them this sync sets.
    auto fresh = std::make_shared<Manager>(m_store, m_downloader);
    sync(*fresh);
    EXPECT_EQ(status(fresh->getDbStatus(), Type::CITY).status, SyncStatus::FAILED);
    // ASN, without its url, keeps the READY it started with, while the city, complete but for
    // generated_at, fails. Neither gets as far as a download.
    EXPECT_EQ(status(fresh->getDbStatus(), Type::ASN).status, SyncStatus::READY);
    EXPECT_EQ(m_downloader->downloads, 0);
}

// A host that cannot reach the manifest's address: one warning, then at most one an hour
// with the count of failed syncs; a sync that comes through starts over.
TEST_F(GeoManagerTest, AnUnreachableManifestWarnsOnceAnHour)
{
    // The manager's clock, in nanoseconds. The lambda refers to this variable, so advancing it
    // moves the manager's time without waiting.
    std::int64_t now = 0;
    auto manager = std::make_shared<Manager>(m_store, m_downloader, [&now] { return now; });
    const auto warnings = [this]
    {
        const auto log = taken();
        std::vector<std::string> found;
        // Cuts out each warning from its level to the end of its line. On a last line without a
        // newline, find gives npos and substr stops at the end of the log.
        for (std::size_t at = log.find("WARNING: "); at != std::string::npos; at = log.find("WARNING: ", at + 1))
        {
            found.push_back(log.substr(at, log.find('\n', at) - at));
        }
        return found;
    };
    constexpr std::int64_t minute = 60LL * 1'000'000'000;
    const std::string line = "WARNING: [Geo::Manager] Cannot download manifest from 'https://manifest': no manifest";
    const std::string first = line
                              + " (on a host without access, verdictd.geo_sync_interval=0 in the internal options "
                                "turns the download off)";

    sync(*manager);
    EXPECT_EQ(warnings(), std::vector<std::string> {first});
    // These syncs run at minutes 1 to 59, all within the hour after the first warning, and stay
    // silent.
    for (int i = 0; i < 59; ++i)
    {
        now += minute;
        sync(*manager);
    }
    EXPECT_EQ(warnings(), std::vector<std::string> {});
    now += minute;
    sync(*manager);
    // At minute 60 the hour is full. The count is the 59 silent failures plus this one; the
    // failure at minute 0 was already reported and is left out.
    EXPECT_EQ(warnings(), std::vector<std::string> {line + " (60 failed syncs in the last 3600 s)"});

    publish("v1");
    sync(*manager);
    EXPECT_EQ(status(manager->getDbStatus(), Type::CITY).status, SyncStatus::READY);
    m_downloader->manifest = base::Error {"no manifest"};
    now += minute;
    sync(*manager);
    // Only a minute after the last warning, yet the full first line with its hint is back: the
    // successful sync in between cleared both the waiting time and the count.
    EXPECT_EQ(warnings(), std::vector<std::string> {first});
}

TEST_F(GeoManagerTest, ShutdownStopsTheSync)
{
    publish("v1");
    auto manager = makeManager();
    manager->requestShutdown();
    EXPECT_FALSE(manager->runFlag()->load());
    // The shutdown came before the sync, so not even the first archive is requested, although the
    // manifest is valid.
    sync(*manager);
    EXPECT_EQ(m_downloader->downloads, 0);

    auto second = makeManager();
    // Asks for the shutdown from within the sync, as the first download begins. The hook refers to
    // the local manager, so it must not run after this test's scope.
    m_downloader->beforeDownload = [&] { second->requestShutdown(); };
    auto manifest = std::get<json::Json>(m_downloader->manifest);
    m_downloader->answers[manifest.getString("/city/url").value()] = {base::Error {"cut"}};
    sync(*second);
    // A failed download is otherwise tried up to three times. Here the shutdown stops both the
    // retries and the move on to ASN.
    EXPECT_EQ(m_downloader->downloads, 1);
    EXPECT_EQ(status(second->getDbStatus(), Type::CITY).status, SyncStatus::FAILED);
}

TEST_F(GeoManagerTest, StoredRecordProblemsAreSkippedAtStart)
{
    publish("v1");
    {
        auto manager = makeManager();
        sync(*manager);
    }
    auto stored = record();
    stored.erase("/asn/generated_at");
    // upsertDoc returns an error if there is one, so false means the record was written.
    ASSERT_FALSE(m_store->upsertDoc(RECORD, stored));
    fs::remove(m_cityPath);

    auto manager = makeManager();
    // Each type is unusable for its own reason: the city's file is gone, and ASN's record lacks a
    // field though its file is there. Neither makes the constructor throw.
    EXPECT_EQ(std::get<ErrorCode>(manager->getLocator(Type::CITY)), ErrorCode::TYPE_NOT_AVAILABLE);
    EXPECT_EQ(std::get<ErrorCode>(manager->getLocator(Type::ASN)), ErrorCode::TYPE_NOT_AVAILABLE);
    EXPECT_FALSE(status(manager->getDbStatus(), Type::ASN).available);

    // The city's hash is unchanged but its file is gone: downloaded again.
    m_downloader->downloads = 0;
    sync(*manager);
    EXPECT_EQ(cityName(*manager), "Sydney");
    // A lower bound: the city must be fetched, and ASN may be as well.
    EXPECT_GE(m_downloader->downloads, 1);
}

TEST_F(GeoManagerTest, StoredFileThatDoesNotOpenIsDownloadedAgain)
{
    publish("v1");
    {
        auto manager = makeManager();
        sync(*manager);
    }
    {
        // The record and its hash stay as they were, so only opening the file can show the damage.
        // The block closes the stream, so the text is on disk before the next manager starts.
        std::ofstream broken(m_cityPath, std::ios::trunc);
        broken << "not a database";
    }

    auto manager = makeManager();
    EXPECT_EQ(std::get<ErrorCode>(manager->getLocator(Type::CITY)), ErrorCode::TYPE_NOT_AVAILABLE);
    m_downloader->downloads = 0;
    sync(*manager);
    // The matching hash does not count for a file that failed to open, and the intact ASN database
    // is left alone.
    EXPECT_EQ(m_downloader->downloads, 1);
    EXPECT_EQ(cityName(*manager), "Sydney");
    EXPECT_TRUE(status(manager->getDbStatus(), Type::CITY).available);

    auto restarted = makeManager();
    EXPECT_EQ(cityName(*restarted), "Sydney");
}

TEST_F(GeoManagerTest, TypesCannotShareAFileName)
{
    publish("v1");
    // Another directory but the city's file name: the full paths differ, so it is the name alone
    // that clashes. The city keeps it, and ASN fails without writing a file.
    m_asnPath = (m_dir.path() / "other" / "GeoLite2-City.mmdb").string();
    auto manager = makeManager();
    sync(*manager);
    EXPECT_EQ(status(manager->getDbStatus(), Type::ASN).status, SyncStatus::FAILED);
    EXPECT_EQ(cityName(*manager), "Sydney");
    EXPECT_FALSE(fs::exists(m_asnPath));
}
} // namespace
