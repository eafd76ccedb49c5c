// The "uri" parser: checks the text as a URL with the URL library and writes its parts.
#include <hlp/parsers/uri.hpp>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <curl/curl.h>

namespace hlp::parsers
{
namespace
{
using PartTable = std::map<CURLUPart, std::string>;

// Each value serves twice: as the suffix added to the target field and as the key that joins a
// URL's parts to their paths.
const PartTable& partTable()
{
    static const PartTable table {
        {CURLUPART_URL, "/original"},
        {CURLUPART_SCHEME, "/scheme"},
        {CURLUPART_USER, "/username"},
        {CURLUPART_PASSWORD, "/password"},
        {CURLUPART_HOST, "/domain"},
        {CURLUPART_PORT, "/port"},
        {CURLUPART_PATH, "/path"},
        {CURLUPART_QUERY, "/query"},
        {CURLUPART_FRAGMENT, "/fragment"},
    };
    return table;
}

struct UrlHandle
{
    // unique_ptr calls this only for a non-null handle, on every way out of the semantic parser.
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The target path of each part key.
using PartPaths = std::map<std::string, parser::FieldPath>;

parser::Mapper getUriMapper(std::map<std::string, std::string> parts, const PartPaths& paths)
{
    // The parts are owned by the mapper, the paths are held by address and must outlive it.
    return [parts = std::move(parts), paths = &paths](json::PathWriter& writer)
    {
        for (const auto& [key, value] : parts)
        {
            // at() throws on an unknown key; both maps take their keys from partTable(), so each
            // part has its path.
            writer.setString(value, paths->at(key));
        }
    };
}

parser::SemParser getUriSemParser(const std::string& target)
{
    PartPaths paths;
    for (const auto& [part, key] : partTable())
    {
        // The paths are built once per parser, not per event: a target of /url gives /url/domain,
        // /url/port and so on.
        paths.emplace(key, parser::FieldPath(target + key));
    }
    return [noTarget = target.empty(), paths = std::move(paths)](std::string_view text, std::uint64_t,
                                                               bool withDetail) -> std::variant<parser::Mapper, base::Error>
    {
        // The view need not end in a zero byte, which the library's C string argument requires.
        const std::string url(text);
        const std::unique_ptr<CURLU, UrlHandle> handle(curl_url());
        if (!handle)
        {
            return base::Error {withDetail ? "Unable to initialize the url container" : ""};
        }
        if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        {
            return base::Error {withDetail ? "Error parsing url" : ""};
        }
        // This comes after the check, so a malformed URL fails the parser even when nothing is to
        // be written.
        if (noTarget)
        {
            return parser::noMapper();
        }
        std::map<std::string, std::string> parts;
        for (const auto& [part, key] : partTable())
        {
            char* value = nullptr;
            if (curl_url_get(handle.get(), part, &value, 0) == CURLUE_OK)
            {
                // The string belongs to the library's allocator, so it is copied first and then
                // released with curl_free.
                parts.emplace(key, value);
                curl_free(value);
            }
        }
        return getUriMapper(std::move(parts), paths);
    };
}
} // namespace

parser::Parser getUriParser(const Params& params)
{
    if (params.endTokens.empty())
    {
        throw std::runtime_error("Uri parser needs a stop string");
    }
    if (!params.options.empty())
    {
        throw std::runtime_error("URL parser do not accept arguments!");
    }
    return parser::fieldParser(
        params.name, syntax::parsers::toEndTokens(params.endTokens), getUriSemParser(params.targetField));
}
} // namespace hlp::parsers
