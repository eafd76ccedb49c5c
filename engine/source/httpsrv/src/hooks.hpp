// Declares the library hooks the engine's server installs, which need only its name and limits.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "httplib.hpp"

namespace httpsrv::hooks
{
// Library hooks that need nothing of the server but its name; routine names
// are the texts the log records carry.
httplib::Server::ExceptionHandler exceptionHandler(const std::string& name);
// Besides the empty-length default, answers at once (before any body byte is read)
// a body-carrying request to no registered route (404, which the error handler
// turns into 405 where the path exists) and a declared length above the payload
// limit (413; 0 is no limit).
httplib::Server::HandlerWithResponse preRouting(size_t payloadMaxBytes,
                                                std::function<bool(const httplib::Request&)> routed);
// A handler that gets its body through the library's content reader, held to the
// payload limit after any decoding: 413 past it, nothing beyond it stored.
httplib::Server::HandlerWithContentReader boundedBody(size_t payloadMaxBytes, httplib::Server::Handler handler);
httplib::Logger detailedLogger(const std::string& name);
httplib::Logger shortLogger(const std::string& name);
httplib::Server::Handler tracedHandler(const std::string& name, httplib::Server::Handler handler);
httplib::SocketOptions socketOptions();
} // namespace httpsrv::hooks
