// The answer writers of responseWriter.cpp, used by the session and the responder.
#pragma once

#include <string>

#include <uds_http_server/httpTypes.hpp>

namespace kelto::uds_http
{

/// The server's own answers: {"error":"<message>","code":<status>}; messages are fixed texts.
HttpResponse errorResponse(int status, const char* message);

/// "OK" for every code without a phrase of its own.
const char* reasonPhrase(int status);

/// Status line and headers up to and including the blank line; the body follows unchanged.
std::string responseHead(const HttpResponse& response, const std::string& serverHeader);

} // namespace kelto::uds_http
