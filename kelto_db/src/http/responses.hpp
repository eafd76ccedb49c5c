// The HTTP answers and throttled log lines the database daemon's endpoints share.
#pragma once

#include <string>

#include <module_log/moduleLog.hpp>
#include <log_throttle/logThrottle.hpp>
#include <uds_http_server/httpTypes.hpp>

namespace kdb::http
{

inline const Log::LogFn& logger()
{
    static const Log::LogFn instance("kelto-manager-db");
    return instance;
}

inline kelto::uds_http::HttpResponse plainText(int status, std::string body)
{
    kelto::uds_http::HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = {{"Content-Type", "text/plain"}};
    return response;
}

inline kelto::uds_http::HttpResponse jsonBody(int status, std::string body)
{
    kelto::uds_http::HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = {{"Content-Type", "application/json"}};
    return response;
}

// A request body the route cannot use; answered 400 by the common frame.
struct MalformedBody
{
};

} // namespace kdb::http
