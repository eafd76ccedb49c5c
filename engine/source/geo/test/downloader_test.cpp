// Tests of the geo downloader against a loopback HTTP server: bodies, failures, the manifest,
// the run flag, gzip extraction and a manager sync.
#include <atomic>

#include <gtest/gtest.h>

#include <geo/downloader.hpp>
#include <geo/manager.hpp>
#include <store/fileDriver/fileDriver.hpp>
#include <store/store.hpp>

#include "decompressGz.hpp"
#include "geoFixture.hpp"
#include "loopbackServer.hpp"
#include "md5Hex.hpp"

namespace fs = std::filesystem;
using namespace geo;
using namespace geo::test;

namespace
{
// The tests drive a real Downloader over HTTP against a LoopbackServer that each test fills with
// its own answers, and write to a temporary directory. Results are variants, so errorOf turns them
// into text: the error message, or "<downloaded>" for a success, which lets one string comparison
// cover both outcomes. The last test joins the downloader to a Manager and a file store and
// follows a sync from manifest to lookup.
std::string errorOf(const std::variant<std::string, base::Error>& result)
{
    return std::holds_alternative<base::Error>(result) ? std::get<base::Error>(result).message : "<downloaded>";
}

// GoogleTest builds a new fixture for each test, so served paths and files do not carry over from
// one to the next.
class GeoDownloaderTest : public ::testing::Test
{
protected:
    LoopbackServer m_server;
    TempDir m_dir;
};

TEST_F(GeoDownloaderTest, BodyWithTheJsonHeaders)
{
    // The length is given because the body holds a NUL byte: three leading bytes and the six of
    // "binary" make 9. Without it the string would end after two bytes.
    const std::string body("\x1f\x8b\0binary", 9);
    m_server.serve("/db.gz", body);
    Downloader downloader(5000);

    const auto result = downloader.downloadHTTPS(m_server.url("/db.gz"));
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << errorOf(result);
    EXPECT_EQ(std::get<std::string>(result), body);
    EXPECT_EQ(m_server.lastHeader("Content-Type"), "application/json");
    EXPECT_EQ(m_server.lastHeader("Accept"), "application/json");
    EXPECT_EQ(m_server.lastHeader("Accept-Charset"), "utf-8");
}

TEST_F(GeoDownloaderTest, Failures)
{
    // The only CA bundle offered does not exist and bodies are limited to 64 bytes, which sets up
    // both the https and the size failures below.
    Downloader downloader(5000, {"/nonexistent/bundle.pem"}, 64);
    m_server.serve("/big", std::string(100, 'a'));
    m_server.serve("/small", "ok");

    const auto missing = m_server.url("/missing");
    const auto notFound = errorOf(downloader.downloadHTTPS(missing));
    EXPECT_TRUE(notFound.starts_with("Failed to download file from '" + missing + "', error: ")) << notFound;
    EXPECT_TRUE(notFound.ends_with(", status code: 404.")) << notFound;
    // The exact message shows that the missing bundle is what stops the request, and the second
    // address that the scheme is recognised in any letter case.
    for (const std::string url : {"https://127.0.0.1:1/x", "HtTpS://example.invalid/db.gz"})
    {
        EXPECT_EQ(errorOf(downloader.downloadHTTPS(url)),
                  "Failed to download file from '" + url
                      + "': this system has no CA bundle to verify the server with.");
    }
    // Plain http needs no bundle.
    EXPECT_EQ(errorOf(downloader.downloadHTTPS(m_server.url("/small"))), "<downloaded>");
    // 100 bytes against the limit of 64.
    EXPECT_NE(errorOf(downloader.downloadHTTPS(m_server.url("/big"))).find("exceeds the maximum size"),
              std::string::npos);
}

TEST_F(GeoDownloaderTest, Manifest)
{
    m_server.serve("/manifest", R"({"generated_at":5,"city":{"url":"u","md5":"m"}})");
    m_server.serve("/broken", "{not json");
    Downloader downloader(5000);

    const auto manifest = downloader.downloadManifest(m_server.url("/manifest"));
    ASSERT_TRUE(std::holds_alternative<json::Json>(manifest));
    EXPECT_EQ(std::get<json::Json>(manifest).getInt64("/generated_at"), 5);

    // The transfer itself succeeds here; the error comes from parsing the body.
    const auto broken = downloader.downloadManifest(m_server.url("/broken"));
    ASSERT_TRUE(std::holds_alternative<base::Error>(broken));
    EXPECT_TRUE(std::get<base::Error>(broken).message.starts_with("Failed to parse manifest JSON: "));
}

TEST_F(GeoDownloaderTest, RunFlagEndsATransfer)
{
    // The flag is already false when the transfer starts, so it is the flag and not the large
    // timeout that has to end it.
    Downloader downloader(60000);
    auto run = std::make_shared<std::atomic<bool>>(false);
    downloader.TEST_setRunFlag(run);
    const auto result = downloader.downloadHTTPS(m_server.url("/slow"));
    // The request library reports a stopped transfer as a failure.
    EXPECT_TRUE(errorOf(result).starts_with("Failed to download file from '" + m_server.url("/slow") + "', error: "));
}

TEST_F(GeoDownloaderTest, ExtractGz)
{
    // The last argument limits the extracted size to 100000 bytes, which the third bad archive
    // below exceeds by one.
    Downloader downloader(0, Downloader::systemCaBundles(), 100000);
    // 32773 bytes: two blocks of 16384 and a remainder of 5, so the size is no multiple of a
    // block.
    std::string random(16384 * 2 + 5, '\0');
    for (std::size_t i = 0; i < random.size(); ++i)
    {
        // Multiplying by a large odd constant and taking higher bits scatters the values, so the
        // data compresses badly and its archive stays well over the 1000 bytes it is cut to below.
        random[i] = static_cast<char>((i * 2654435761U) >> 13);
    }
    // Nothing at all, a long run of one byte, and data that hardly compresses.
    for (const auto& content : {std::string(), std::string(16384 * 3, 'z'), random})
    {
        // The directories do not exist on the first pass, so extraction has to create them; later
        // passes overwrite the file of the pass before.
        const auto destination = m_dir.path() / "new" / "dir" / "db.mmdb";
        ASSERT_FALSE(downloader.extractGz(gzip(content), destination.string()));
        EXPECT_EQ(readFile(destination), content);
        EXPECT_FALSE(fs::exists(destination.parent_path() / "tmp_download.mmdb.gz"));
    }

    auto damaged = gzip(random);
    damaged[damaged.size() / 2] ^= 0x55;
    // A truncated archive, one with a damaged byte in the middle, and an intact one that unpacks
    // to 100001 bytes.
    const std::vector<std::string> bad {gzip(random).substr(0, 1000), damaged, gzip(std::string(100001, 'z'))};
    for (const auto& archive : bad)
    {
        const auto failure = downloader.extractGz(archive, (m_dir.path() / "db.mmdb").string());
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->message.starts_with("Failed to extract gz archive: ")) << failure->message;
    }

    // EXPECT_THROW checks only the type, so the inner handler compares the text and throws the
    // exception on.
    EXPECT_THROW(
        {
            try
            {
                decompressGz("archive.zip", "out");
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "Input file archive.zip doesn't have .gz extension");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(GeoDownloaderTest, ManagerSyncsFromTheServer)
{
    json::Json manifest;
    manifest.setInt64(42, "/generated_at");
    for (const std::string kind : {"city", "asn"})
    {
        const auto archive = gzip(mmdbBytes(kind));
        m_server.serve("/" + kind + ".mmdb.gz", archive);
        manifest.setString(m_server.url("/" + kind + ".mmdb.gz"), "/" + kind + "/url");
        // The hash is taken over the compressed archive, as the manager checks it before
        // extraction.
        manifest.setString(md5Hex(archive), "/" + kind + "/md5");
    }
    m_server.serve("/manifest.json", manifest.str());

    auto store = std::make_shared<store::Store>(std::make_shared<store::drivers::FileDriver>(m_dir.path() / "store", true));
    auto downloader = std::make_shared<Downloader>(5000);
    auto manager = std::make_shared<Manager>(store, downloader);
    // Downloader and manager now share one flag, so a shutdown request would also stop a transfer
    // in progress.
    downloader->TEST_setRunFlag(manager->runFlag());

    const auto dbDir = m_dir.path() / "mmdb";
    manager->remoteUpsert(
        m_server.url("/manifest.json"), (dbDir / "GeoLite2-City.mmdb").string(), (dbDir / "GeoLite2-ASN.mmdb").string());

    auto locator = std::get<std::shared_ptr<ILocator>>(manager->getLocator(Type::ASN));
    EXPECT_EQ(std::get<std::string>(locator->getString("1.2.3.4", "autonomous_system_organization")), "Example Net");
    EXPECT_EQ(manager->listDbs().size(), 2U);
    // Exactly the two databases: no temporary file or archive is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dbDir), fs::directory_iterator()), 2);
}
} // namespace
