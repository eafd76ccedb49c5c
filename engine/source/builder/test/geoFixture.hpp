// Geolocation databases served to a real geo manager, for the geo stage and helper tests.
#pragma once
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include <base/name.hpp>
#include <geo/downloader.hpp>
#include <geo/manager.hpp>
#include <testutils/memoryStore.hpp>
#include <testutils/mmdb.hpp>
#include <testutils/tempDir.hpp>

namespace geotest
{
// Serves one manifest and the databases it names; "archives" are the plain
// database bytes, written out as they are.
class PublishingDownloader : public geo::IDownloader
{
public:
    // Answers from the files map by exact URL, without a network. An unknown URL comes back as an
    // error value, not as an exception.
    std::variant<std::string, base::Error> downloadHTTPS(const std::string& url) const override
    {
        const auto found = files.find(url);
        if (found == files.end())
        {
            return base::Error {"no file " + url};
        }
        return found->second;
    }
    // Gives the same manifest for whatever URL is asked, so it has to be set before the manager
    // syncs.
    std::variant<json::Json, base::Error> downloadManifest(const std::string&) const override { return manifest; }
    // Nothing is unpacked, because files holds plain bytes. Truncating keeps a longer earlier
    // database from leaving its tail behind, and the empty optional means success.
    std::optional<base::Error> extractGz(const std::string& content, const std::string& destination) const override
    {
        std::ofstream(destination, std::ios::binary | std::ios::trunc) << content;
        return std::nullopt;
    }

    std::map<std::string, std::string> files;
    json::Json manifest;
};

// Two lower-case digits per byte, high half first, so 0xAF gives "af" and the 16 bytes of an MD5
// give 32 characters.
inline std::string md5Hex(const std::string& bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
    {
        constexpr char DIGITS[] = "0123456789abcdef";
        hex.push_back(DIGITS[digest[i] >> 4]);
        hex.push_back(DIGITS[digest[i] & 0x0F]);
    }
    return hex;
}

// A geolocation manager that opens the shared test databases through its
// "geo/mmdb/0" record; either may be left out.
class GeoDatabases
{
public:
    explicit GeoDatabases(bool city = true, bool asn = true)
    {
        json::Json record;
        record.setObject();
        for (const auto& [kind, wanted] : {std::pair {"city", city}, std::pair {"asn", asn}})
        {
            if (!wanted)
            {
                // A kind left out gets neither a file nor an entry in the record.
                continue;
            }
            const auto path = pathOf(kind);
            std::ofstream(path, std::ios::binary) << testutils::mmdbBytes(kind);
            record.setString(path, std::string("/") + kind + "/path");
            // Not a digest, so it differs from whatever md5Hex gives in updateCity, which also
            // uses a later generated_at, 2 against 1.
            record.setString("initial", std::string("/") + kind + "/hash");
            record.setInt64(1, std::string("/") + kind + "/generated_at");
        }
        m_store->upsertDoc(base::Name("geo/mmdb/0"), record);
        // Comes last, when the files and the record that names them are in place.
        manager = std::make_shared<geo::Manager>(m_store, m_downloader);
    }

    // Replaces the city database by the variant, as a sync does.
    void updateCity(const std::string& variant)
    {
        const auto bytes = testutils::mmdbBytes("city", variant);
        // The key must equal the manifest's /city/url, and the digest below is taken over these
        // same bytes, as they are served without compression.
        m_downloader->files["https://cdn/city.mmdb.gz"] = bytes;
        json::Json manifest;
        manifest.setInt64(2, "/generated_at");
        manifest.setString("https://cdn/city.mmdb.gz", "/city/url");
        manifest.setString(md5Hex(bytes), "/city/md5");
        m_downloader->manifest = manifest;
        // Pulls from the downloader during the call, so the file and the manifest are set first.
        // The manifest names only the city database.
        manager->remoteUpsert("https://manifest", pathOf("city"), "");
    }

    // Declared before the private members and so still null while they are set up; the constructor
    // body fills it once the store and the downloader exist.
    std::shared_ptr<geo::Manager> manager;

private:
    // The constructor and updateCity both take the path from here, so an update lands on the file
    // opened at the start. A kind other than "city" gets the ASN name.
    std::string pathOf(const std::string& kind) const
    {
        return (m_dir.path() / (kind == "city" ? "GeoLite2-City.mmdb" : "GeoLite2-ASN.mmdb")).string();
    }

    testutils::TempDir m_dir;
    std::shared_ptr<testutils::MemoryStore> m_store = std::make_shared<testutils::MemoryStore>();
    std::shared_ptr<PublishingDownloader> m_downloader = std::make_shared<PublishingDownloader>();
};
} // namespace geotest
