// The few functions of the handler-facing request and answer types.
#include "portald/http_server/httpTypes.hpp"

namespace portald::http
{

// The base version drops the stream unread and answers 500 through send.
void IHttpResponder::stream(StreamResponse)
{
    send(internalErrorResponse());
}

// The views point at string literals, so they stay valid for the whole run. An unlisted status,
// such as 418, gives "Status", never an empty phrase.
std::string_view reasonPhrase(int32_t status)
{
    switch (status)
    {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Only the request's names are folded to lower case, so lowerName must already be lower case:
// "Host" would match nothing. With duplicates the first wins. The pointer refers into the request
// and lasts only while its headers are unchanged.
const std::string* findHeader(const HttpRequest& request, std::string_view lowerName)
{
    for (const auto& [name, value] : request.headers)
    {
        if (name.size() != lowerName.size())
        {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
        {
            char c = name[i];
            if (c >= 'A' && c <= 'Z')
            {
                c = static_cast<char>(c - 'A' + 'a');
            }
            same = c == lowerName[i];
        }
        if (same)
        {
            return &value;
        }
    }
    return nullptr;
}

// The code in the body repeats the status; change both together.
HttpResponse internalErrorResponse()
{
    return HttpResponse::json(500, R"({"error":"Internal server error","code":500})");
}

} // namespace portald::http
