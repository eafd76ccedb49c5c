// Downloads database archives and the manifest over HTTPS verified against a CA bundle,
// and extracts archives through a temporary file beside the destination.
#include <geo/downloader.hpp>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <base/utils/stringUtils.hpp>
#include <system_ca_bundles/system_ca_bundles.h>
#include <utils/httpRequest.hpp>
#include <utils/requestTables.hpp>

#include "caBundle.hpp"
#include "decompressGz.hpp"

namespace geo
{
namespace
{
// One fixed name per directory: two extractions into the same directory must not run at once, or
// they would overwrite each other's archive.
constexpr const char* TMP_ARCHIVE = "tmp_download.mmdb.gz";

bool isHttps(const std::string& url)
{
    return url.size() > 4 && base::utils::toLowerCase(std::string_view(url).substr(0, 5)) == "https";
}
} // namespace

const std::vector<std::string>& Downloader::systemCaBundles()
{
    static const std::vector<std::string> candidates {KELTO_SYSTEM_CA_BUNDLES};
    return candidates;
}

Downloader::Downloader(int64_t timeoutMs, std::vector<std::string> caBundles, uint64_t maxBytes)
    : m_timeoutMs(timeoutMs)
    , m_caBundles(std::move(caBundles))
    , m_maxBytes(maxBytes)
{
}

std::variant<std::string, base::Error> Downloader::downloadHTTPS(const std::string& url) const
{
    SecureCommunication secure;
    if (isHttps(url))
    {
        // Looked up again on each call, so a bundle installed later is found without building a
        // new downloader.
        const auto bundle = Utils::systemCaBundle(m_caBundles);
        if (!bundle)
        {
            return base::Error {fmt::format(
                "Failed to download file from '{}': this system has no CA bundle to verify the server with.", url)};
        }
        secure.setParameter(AuthenticationParameter::CA_CERTIFICATE, *bundle);
    }

    // Stands in when no run flag was set. Both arms below are lvalues, so shouldRun refers to the
    // flag itself and sees later changes to it.
    static const std::atomic<bool> alwaysRun {true};
    const auto handlerType = m_runFlag ? CurlHandlerTypeEnum::MULTI : CurlHandlerTypeEnum::SINGLE;
    const std::atomic<bool>& shouldRun = m_runFlag ? *m_runFlag : alwaysRun;
    const std::string noUserAgent;
    const HttpURL httpUrl(url);

    // Starts as an error: a default variant would hold an empty string and pass for a successful
    // download if neither callback ran.
    std::variant<std::string, base::Error> result {base::Error {}};
    // The callbacks write to result by reference, so this relies on them having run before get
    // returns.
    HTTPRequest::instance().get(
        TRequestParameters<std::string> {.url = httpUrl, .secureCommunication = secure, .httpHeaders = JSON_DEFAULT_HEADERS},
        TPostRequestParameters<std::string&&> {
            .onSuccess = [&](std::string&& body) { result = std::move(body); },
            .onError =
                [&](const std::string& message, int64_t code, const std::string&)
            {
                result = base::Error {fmt::format(
                    "Failed to download file from '{}', error: {}, status code: {}.", url, message, code)};
            }},
        ConfigurationParameters {.timeout = m_timeoutMs,
                                 .handlerType = handlerType,
                                 .shouldRun = shouldRun,
                                 .userAgent = noUserAgent,
                                 .maxResponseSize = m_maxBytes});
    return result;
}

std::variant<json::Json, base::Error> Downloader::downloadManifest(const std::string& url) const
{
    auto body = downloadHTTPS(url);
    if (auto* failure = std::get_if<base::Error>(&body))
    {
        // A failed download keeps its own text, which names the URL; only a body that arrived can
        // give the parse error below.
        return std::move(*failure);
    }
    try
    {
        return json::Json(std::string_view(std::get<std::string>(body)));
    }
    catch (const std::exception& e)
    {
        return base::Error {fmt::format("Failed to parse manifest JSON: {}", e.what())};
    }
}

std::optional<base::Error> Downloader::extractGz(const std::string& content, const std::string& destination) const
{
    // The interface returns failures, so whatever the filesystem calls or decompressGz throw
    // becomes an error here.
    try
    {
        const auto directory = std::filesystem::path(destination).parent_path();
        // A bare name such as "city.mmdb" has an empty parent: nothing is created and the archive
        // goes to the working directory. For "/data/city.mmdb" the archive is
        // "/data/tmp_download.mmdb.gz", with the ".gz" ending decompressGz insists on.
        if (!directory.empty())
        {
            std::filesystem::create_directories(directory);
        }
        const auto archive = (directory / TMP_ARCHIVE).string();
        {
            std::ofstream out(archive, std::ios::binary | std::ios::trunc);
            if (!out)
            {
                return base::Error {fmt::format("Failed to create temporary file: {}", archive)};
            }
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            // Closed before decompressGz opens the same file by name, so the bytes still buffered
            // are in it; the check after it also catches a failed flush.
            out.close();
            if (!out)
            {
                throw std::runtime_error("Unable to write temporary file: " + archive);
            }
        }
        // The ceiling that bounded the download applies again to the output, as a small archive
        // can expand far beyond its own size.
        decompressGz(archive, destination, m_maxBytes);
        std::filesystem::remove(archive);
        return std::nullopt;
    }
    catch (const std::exception& e)
    {
        return base::Error {fmt::format("Failed to extract gz archive: {}", e.what())};
    }
}
} // namespace geo
