// The inventory sync routes' shared conventions: error bodies, agent id bodies, handlers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <uds_http_server/httpTypes.hpp>

namespace invsync::endpoints
{

using Handler = kelto::uds_http::Handler;

/// {"error": message, "code": status}, compact.
kelto::uds_http::HttpResponse jsonError(int status, std::string_view message);
/// The fixed {"error":"Service unavailable","code":503}, without Retry-After.
kelto::uds_http::HttpResponse serviceUnavailable();
/// "so far" for negative seconds, else "in the last <seconds> s".
std::string throttleWindow(int64_t seconds);

/// The agent id of an internal route's {"agent_id": ...} body, or the 400 message.
struct AgentIdBody
{
    std::string agentId; ///< canonical, at least three digits
    std::string refusal; ///< empty when the id was read
};
AgentIdBody parseAgentIdBody(std::string_view body);

} // namespace invsync::endpoints
