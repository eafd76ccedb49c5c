// The /download request body, the group, selector and package name rules, and the
// answers for each refusal; the download endpoint resolves files through them.
#include <portald/endpoints/downloadResources.hpp>

#include <span>
#include <stdexcept>

#include <text/hex.hpp>
#include <group_name/group_name.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

namespace portald::endpoints::download
{
namespace
{
// Takes a request body to a file path in two stages: parseRequest gives a typed request or the
// reason for refusal, and locateResource maps an accepted request to a path, with resourceRoot
// naming the configured directory that path lies under. The path functions check nothing
// themselves; they rely on the id having passed its name rule in parseRequest. A comma in a config
// id is what tells a multigroup from a single group. The refusal answers are fixed JSON texts that
// repeat nothing from the request.
constexpr std::size_t kMaxBody = 4096;
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxSelector = 4096;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Unlike isalnum, this does not depend on the locale and is well defined for bytes above 127 held
// in a signed char.
bool isAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A missing member and one that is not a string both give null. The pointer refers into the object
// and is valid as long as the document is.
const rapidjson::Value* firstString(const rapidjson::Value& object, const char* name)
{
    const auto found = object.FindMember(name);
    return found != object.MemberEnd() && found->value.IsString() ? &found->value : nullptr;
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    // Without this case an empty directory would give "/name", a path from the filesystem root,
    // instead of a relative one.
    if (directory.empty())
    {
        return name;
    }
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}
} // namespace

std::variant<DownloadRequest, RequestError> parseRequest(std::string_view body)
{
    // The limit is tested before parsing and counts a byte order mark too. A body that is nothing
    // but the mark passes here, becomes empty below and then fails to parse.
    if (body.empty() || body.size() > kMaxBody)
    {
        return RequestError::invalid_format;
    }
    if (body.substr(0, kBom.size()) == kBom)
    {
        body.remove_prefix(kBom.size());
    }
    rapidjson::Document document;
    // The iterative parser keeps its state on the heap, so deeply nested input cannot exhaust the
    // call stack.
    document.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    // Two members, together with both lookups below, means exactly these two names. An extra field
    // is refused, and so is a repeated "resource_type", since "resource_id" is then missing.
    if (document.HasParseError() || !document.IsObject() || document.MemberCount() != 2)
    {
        return RequestError::invalid_format;
    }
    const auto* type = firstString(document, "resource_type");
    const auto* id = firstString(document, "resource_id");
    if (type == nullptr || id == nullptr)
    {
        return RequestError::invalid_format;
    }
    // The explicit lengths keep an escaped NUL inside the text, so the name rules see the whole id
    // and not just the part before it.
    const std::string_view typeText(type->GetString(), type->GetStringLength());
    const std::string_view idText(id->GetString(), id->GetStringLength());
    if (typeText == "config")
    {
        return isValidGroupSelector(idText) ? std::variant<DownloadRequest, RequestError>(
                   DownloadRequest {ResourceKind::config, std::string(idText)})
                                            : RequestError::invalid_id;
    }
    if (typeText == "kpk")
    {
        return isValidKpkFilename(idText)
                   ? std::variant<DownloadRequest, RequestError>(DownloadRequest {ResourceKind::kpk, std::string(idText)})
                   : RequestError::invalid_id;
    }
    return RequestError::invalid_type;
}

bool isValidGroupName(std::string_view name)
{
    return w_group_name_follows_rule(name);
}

bool isValidGroupSelector(std::string_view selector)
{
    return !selector.empty() && selector.size() <= kMaxSelector && w_group_list_follows_rule(selector);
}

bool isValidKpkFilename(std::string_view name)
{
    // The length test must come first: front() needs a character, and size() - 4 would wrap on a
    // shorter name. ".kpk" alone fails on its leading dot, so "a.kpk" is the shortest form
    // accepted.
    if (name.size() < 4 || name.size() > kMaxName || name.front() == '.' || name.substr(name.size() - 4) != ".kpk")
    {
        return false;
    }
    // No slash gets through, so the name stays one path component: "a/b.kpk" is refused,
    // "agent-1.0.kpk" is accepted.
    for (const char c : name)
    {
        if (!isAsciiAlnum(c) && c != '_' && c != '-' && c != '.')
        {
            return false;
        }
    }
    return true;
}

// The directory is named by the first 16 bytes of the SHA-256 of the selector, in hex. The text is
// hashed as it stands, so "a,b" and "b,a" lead to different directories. A failed digest throws,
// and locateResource lets that through.
std::string multigroupDirName(const std::string& selector)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(selector.data(), selector.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16)
    {
        throw std::runtime_error("SHA-256 is unavailable; cannot resolve a multigroup directory");
    }
    return base::utils::hexOf(std::span(digest, 16));
}

std::string locateResource(const DownloadRequest& request, const ResourcePaths& paths)
{
    if (request.kind == ResourceKind::kpk)
    {
        return joinPath(paths.kpkDir, request.id);
    }
    // With groupsDir "/g" and multigroupsDir "/m", "web" becomes "/g/web/merged.mg", while
    // "web,db" becomes "/m/", the hash name, then "/merged.mg".
    const std::string directory = request.id.find(',') != std::string::npos
                                      ? joinPath(paths.multigroupsDir, multigroupDirName(request.id))
                                      : joinPath(paths.groupsDir, request.id);
    return joinPath(directory, "merged.mg");
}

const std::string& resourceRoot(const DownloadRequest& request, const ResourcePaths& paths)
{
    if (request.kind == ResourceKind::kpk)
    {
        return paths.kpkDir;
    }
    // Must use the same comma test as locateResource, or the path would be opened against a root
    // it does not lie under.
    return request.id.find(',') != std::string::npos ? paths.multigroupsDir : paths.groupsDir;
}

http::HttpResponse errorResponseFor(RequestError error)
{
    switch (error)
    {
        case RequestError::invalid_type:
            return http::HttpResponse::json(400, R"({"error":"Invalid resource type","code":400})");
        case RequestError::invalid_id:
            return http::HttpResponse::json(400, R"({"error":"Invalid resource identifier","code":400})");
        default: return http::HttpResponse::json(400, R"({"error":"Invalid request format","code":400})");
    }
}

http::HttpResponse errorResponseFor(LocateError error)
{
    if (error == LocateError::open_failed)
    {
        return http::HttpResponse::json(500, R"({"error":"Internal server error","code":500})");
    }
    return http::HttpResponse::json(404, R"({"error":"Resource not found","code":404})");
}

http::HttpResponse forbiddenResponse()
{
    return http::HttpResponse::json(403, R"({"error":"Forbidden","code":403})");
}

} // namespace portald::endpoints::download
