// Writes the HTTP/1.1 request head a session sends to a local service.
#include "requestHead.hpp"

namespace portald::downstream
{
namespace
{
const char* methodText(http::Method method)
{
    switch (method)
    {
        case http::Method::GET: return "GET";
        case http::Method::PUT: return "PUT";
        case http::Method::DELETE: return "DELETE";
        case http::Method::PATCH: return "PATCH";
        case http::Method::POST: break;
    }
    return "POST";
}
} // namespace

std::string buildRequestHead(const DownstreamRequest& request)
{
    std::string head;
    head.reserve(128 + request.path.size() + request.contentType.size());
    head += methodText(request.method);
    head += ' ';
    head += request.path;
    head += " HTTP/1.1\r\nHost: localhost\r\n";
    if (!request.contentType.empty())
    {
        head += "Content-Type: ";
        head += request.contentType;
        head += "\r\n";
    }
    for (const auto& [name, value] : request.headers)
    {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += "Content-Length: ";
    head += std::to_string(request.body.size());
    // One request per connection: the session closes after the response.
    head += "\r\nConnection: close\r\n\r\n";
    return head;
}

} // namespace portald::downstream
