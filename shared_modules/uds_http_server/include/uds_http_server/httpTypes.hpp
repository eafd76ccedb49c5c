// The request, response and responder types of the Unix-socket HTTP server's handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelto::uds_http
{

enum class Method : int32_t
{
    GET = 0,
    POST = 1,
    PUT = 2,
    DELETE = 3,
    PATCH = 4
};

struct HttpRequest
{
    Method method {Method::GET};
    /// As received, query included; routes match on the part before the first "?".
    std::string target;
    std::string body;
    /// Lower-cased names; a repeated header keeps its last value.
    std::unordered_map<std::string, std::string> headers;
};

struct HttpResponse
{
    int status {200};
    std::string body;
    /// Written in order after Content-Length, as given.
    std::vector<std::pair<std::string, std::string>> headers;

    static HttpResponse json(int status, std::string body);
};

/// One answer per request; only the first send has an effect, from any thread, at any time.
/// Dropping it unanswered makes the server answer 503.
class IHttpResponder
{
public:
    virtual ~IHttpResponder() = default;
    virtual void send(HttpResponse response) = 0;
};

using Handler = std::function<void(std::shared_ptr<const HttpRequest>, std::shared_ptr<IHttpResponder>)>;

} // namespace kelto::uds_http
