// InFlightBudget as the HTTPS server and the route handlers name it.
#pragma once
// One budget class for both servers, so the module's handlers reserve from either alike.

#include <uds_http_server/inFlightBudget.hpp>

namespace portald::http
{

// The HTTPS server's budget is the Unix-socket server's class.
using InFlightBudget = kelto::uds_http::InFlightBudget;

} // namespace portald::http
