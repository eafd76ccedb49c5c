// The /download request rules of downloadResources.cpp, for the download handler.
#pragma once
// The parsing and name rules of /download requests and the paths they resolve to.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <portald/http_server/httpTypes.hpp>

namespace portald::endpoints::download
{

/// The three roots a download may read from.
struct ResourcePaths
{
    std::string groupsDir;
    std::string multigroupsDir;
    std::string kpkDir;
};

enum class ResourceKind : int
{
    config = 0,
    kpk = 1,
};

struct DownloadRequest
{
    ResourceKind kind {ResourceKind::config};
    std::string id;
};

enum class RequestError : int
{
    invalid_format = 0,
    invalid_type = 1,
    invalid_id = 2,
};

enum class LocateError : int
{
    not_found = 1,
    open_failed = 2,
};

/// {"resource_type":"config"|"kpk","resource_id":...}, at most 4096 bytes.
std::variant<DownloadRequest, RequestError> parseRequest(std::string_view body);

bool isValidGroupName(std::string_view name);
bool isValidGroupSelector(std::string_view selector);
bool isValidKpkFilename(std::string_view name);

/// 32 lower-case hex digits of the first half of the selector's SHA-256;
/// throws std::runtime_error when the digest cannot be computed.
std::string multigroupDirName(const std::string& selector);

/// The path of the one file a request names, under its root.
std::string locateResource(const DownloadRequest& request, const ResourcePaths& paths);
/// The root of that file: nothing outside it is served.
const std::string& resourceRoot(const DownloadRequest& request, const ResourcePaths& paths);

http::HttpResponse errorResponseFor(RequestError error);
http::HttpResponse errorResponseFor(LocateError error);
http::HttpResponse forbiddenResponse();

} // namespace portald::endpoints::download
