// The transport interface of the geo manager: downloads and gzip extraction, returning failures.
#pragma once
#include <optional>
#include <string>
#include <variant>

#include <base/error.hpp>
#include <base/json.hpp>

namespace geo
{
// Transport of the geolocation databases; failures are returned, not thrown.
class IDownloader
{
public:
    virtual ~IDownloader() = default;

    // The response body.
    virtual std::variant<std::string, base::Error> downloadHTTPS(const std::string& url) const = 0;
    virtual std::variant<json::Json, base::Error> downloadManifest(const std::string& url) const = 0;
    // Writes the decompressed gzip archive to the destination.
    virtual std::optional<base::Error> extractGz(const std::string& content, const std::string& destination) const = 0;
};
} // namespace geo
