// The downloader of the geolocation databases and their manifest over verified HTTPS,
// with size ceilings and the gzip extraction the geo manager uses.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <geo/idownloader.hpp>

namespace geo
{
class Downloader final : public IDownloader
{
public:
    // Ceiling of a download and of a decompressed database.
    static constexpr uint64_t DEFAULT_MAX_BYTES = 1ULL << 30;

    // The system's CA-bundle files, in the order they are tried.
    static const std::vector<std::string>& systemCaBundles();

    explicit Downloader(int64_t timeoutMs,
                        std::vector<std::string> caBundles = systemCaBundles(),
                        uint64_t maxBytes = DEFAULT_MAX_BYTES);

    // The manager's run flag: once false, a transfer in progress ends.
    void TEST_setRunFlag(std::shared_ptr<std::atomic<bool>> runFlag) { m_runFlag = std::move(runFlag); }

    // An https URL (scheme in any case) is verified against the first CA
    // bundle found; no bundle fails before connecting.
    std::variant<std::string, base::Error> downloadHTTPS(const std::string& url) const override;
    std::variant<json::Json, base::Error> downloadManifest(const std::string& url) const override;
    // Through "tmp_download.mmdb.gz" in the destination's directory, which is
    // created when missing.
    std::optional<base::Error> extractGz(const std::string& content, const std::string& destination) const override;

private:
    int64_t m_timeoutMs;
    std::shared_ptr<std::atomic<bool>> m_runFlag;
    std::vector<std::string> m_caBundles;
    uint64_t m_maxBytes;
};
} // namespace geo
