// Answers on the wire: the HTTP date, JSON and error answers, reason phrases, the head.
#include "responseWriter.hpp"

#include <cstdio>
#include <ctime>

namespace kelto::uds_http
{
namespace
{
// Fixed names: the host may have switched the process to another locale.
constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, 0 to 11, as DAYS is by tm_wday with Sunday at 0.
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The date text changes once a second; each thread formats it again only then.
const std::string& httpDate()
{
    // Starts at -1 so that the first call on a thread formats. Being thread-local, the cache needs
    // no lock, but the returned reference changes with a later call on the same thread, so callers
    // copy the text at once.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::string cachedText;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond)
    {
        std::tm calendar {};
        // gmtime would use a buffer shared by all threads.
        gmtime_r(&now, &calendar);
        char text[64];
        const int length = std::snprintf(text,
                                         sizeof(text),
                                         "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                         DAYS[calendar.tm_wday],
                                         calendar.tm_mday,
                                         MONTHS[calendar.tm_mon],
                                         calendar.tm_year + 1900,
                                         calendar.tm_hour,
                                         calendar.tm_min,
                                         calendar.tm_sec);
        // snprintf returns the length the full text needs; the usual 29 characters fit well within
        // the 64.
        cachedText.assign(text, static_cast<size_t>(length));
        cachedSecond = now;
    }
    return cachedText;
}
} // namespace

HttpResponse HttpResponse::json(int status, std::string body)
{
    return HttpResponse {status, std::move(body), {{"Content-Type", "application/json"}}};
}

// The message goes into the JSON unescaped, so it must hold no quote, backslash or control
// character. 404 with "Not found" gives {"error":"Not found","code":404}.
HttpResponse errorResponse(int status, const char* message)
{
    return HttpResponse::json(status,
                              std::string("{\"error\":\"") + message + "\",\"code\":" + std::to_string(status) + "}");
}

const char* reasonPhrase(int status)
{
    switch (status)
    {
        case 202: return "Accepted";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "OK";
    }
}

// Server, Date, Content-Length and Connection are written here, so response.headers should not
// carry them, or they would appear twice.
std::string responseHead(const HttpResponse& response, const std::string& serverHeader)
{
    std::string head;
    // An estimate that spares reallocations; a longer head still grows as needed.
    head.reserve(160 + serverHeader.size());
    head.append("HTTP/1.1 ").append(std::to_string(response.status)).append(" ").append(reasonPhrase(response.status));
    head.append("\r\nServer: ").append(serverHeader);
    head.append("\r\nDate: ").append(httpDate());
    // Counts the bytes of the body as it stands, so the body must not change between this call and
    // its sending.
    head.append("\r\nContent-Length: ").append(std::to_string(response.body.size())).append("\r\n");
    for (const auto& [name, value] : response.headers)
    {
        head.append(name).append(": ").append(value).append("\r\n");
    }
    // Tells the client not to send another request on this connection, which fits a parser that
    // stops after one message.
    head.append("Connection: close\r\n\r\n");
    return head;
}

} // namespace kelto::uds_http
