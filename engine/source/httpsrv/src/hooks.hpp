#pragma once
#include <string>

#include "httplib.hpp"

namespace httpsrv::hooks
{
// Library hooks that need nothing of the server but its name; routine names
// are the texts the log records carry.
httplib::Server::ExceptionHandler exceptionHandler(const std::string& name);
httplib::Server::HandlerWithResponse preRouting();
httplib::Logger detailedLogger(const std::string& name);
httplib::Logger shortLogger(const std::string& name);
httplib::Server::Handler tracedHandler(const std::string& name, httplib::Server::Handler handler);
httplib::SocketOptions socketOptions();
} // namespace httpsrv::hooks
