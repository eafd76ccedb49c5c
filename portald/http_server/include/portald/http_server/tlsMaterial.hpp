// validateTlsMaterial, called before a start to refuse bad TLS files.
#pragma once
// The check of the listener's TLS files that a start would make, for callers that
// want to refuse a bad configuration before the server starts.

#include "portald/http_server/httpServerConfig.hpp"

namespace portald::http
{

// Checks the certificate, key and (unless the mode is None) client CA files
// as a start would, without creating anything; throws std::runtime_error
// with the start's message.
void validateTlsMaterial(const HttpServerConfig& config);

} // namespace portald::http
