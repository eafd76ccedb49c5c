// The library hooks of the engine's servers: error replies, early 404 and 413 answers,
// bounded body reads, request logs and traced handlers.
#include "hooks.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string_view>

#include <fmt/format.h>
#include <sys/stat.h>

#include <base/logging.hpp>

#include "boundedServer.hpp"

namespace httpsrv::hooks
{
namespace
{
constexpr size_t TRACE_BODY_LIMIT = 1024;
// A body is taken into one block of its declared length, up to this: a larger
// claim, which an unbounded server does not refuse, grows as its bytes arrive.
constexpr size_t RESERVED_BODY_BYTES = 8 * 1024 * 1024;

// The methods whose body the library reads before routing.
bool carriesBody(const std::string& method)
{
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// A body the library would hand over as it arrives, 4 KiB at a time through its reader: one
// of a declared length, neither chunked nor encoded, to be taken into one block.
bool takenWhole(const httplib::Request& req, size_t payloadMaxBytes, uint64_t length)
{
    return req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")
           && !req.has_header("Content-Encoding") && length <= RESERVED_BODY_BYTES
           && (payloadMaxBytes == 0 || length <= payloadMaxBytes);
}

std::string routineName(const std::string& name, std::string_view hook)
{
    return fmt::format("Server::Server({})::{}", name, hook);
}
} // namespace

httplib::Server::ExceptionHandler exceptionHandler(const std::string& name)
{
    return [name, routine = routineName(name, "set_exception_handler")](
               const httplib::Request&, httplib::Response& res, std::exception_ptr error)
    {
        try
        {
            std::rethrow_exception(error);
        }
        catch (const std::exception& e)
        {
            logging::logFormatted(logging::Level::Error,
                                  __FILE__,
                                  __LINE__,
                                  routine.c_str(),
                                  "[Server] {} uncaught route handler exception: {}",
                                  name,
                                  e.what());
        }
        catch (...)
        {
            logging::logFormatted(logging::Level::Error,
                                  __FILE__,
                                  __LINE__,
                                  routine.c_str(),
                                  "[Server] {} uncaught route handler unknown exception",
                                  name);
        }
        res.status = 500;
        res.set_content("Internal server error", "text/plain");
    };
}

httplib::Server::HandlerWithResponse preRouting(size_t payloadMaxBytes,
                                                std::function<bool(const httplib::Request&)> routed)
{
    return [payloadMaxBytes, routed = std::move(routed)](const httplib::Request& req, httplib::Response& res)
    {
        // Without either header the library would read the body until the peer closes.
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
        {
            // The library hands its own non-const request here.
            const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
        }
        if (!carriesBody(req.method))
        {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // Left to the library, these bodies would be read whole, unbounded when chunked.
        if (!routed(req))
        {
            res.status = 404;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (payloadMaxBytes != 0 && req.get_header_value<uint64_t>("Content-Length") > payloadMaxBytes)
        {
            res.status = 413;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    };
}

httplib::Server::HandlerWithContentReader boundedBody(size_t payloadMaxBytes, httplib::Server::Handler handler)
{
    return [payloadMaxBytes, handler = std::move(handler)](
               const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
    {
        const auto length = req.get_header_value<uint64_t>("Content-Length");
        // Form parts are counted, not kept: the library never gave them to a handler as its body.
        const bool multipart = req.is_multipart_form_data();
        std::string body;
        if (!multipart)
        {
            body.reserve(std::min<uint64_t>(length, RESERVED_BODY_BYTES));
        }
        size_t total = 0;
        bool tooLarge = false;
        const auto take = [&](const char* data, size_t size)
        {
            if (payloadMaxBytes != 0 && (size > payloadMaxBytes || total > payloadMaxBytes - size))
            {
                tooLarge = true;
                return false;
            }
            total += size;
            if (!multipart)
            {
                body.append(data, size);
            }
            return true;
        };
        // Appended straight from the connection's buffer: the library's reader copies each
        // piece once more, and calls through three function objects for every 4 KiB.
        auto* stream = BoundedServer::currentStream();
        const bool read = !multipart && stream != nullptr && takenWhole(req, payloadMaxBytes, length)
                              ? stream->appendTo(body, length)
                          : multipart ? reader([](const httplib::MultipartFormData&) { return true; }, take)
                                      : reader(take);
        if (!read)
        {
            // The library has set 400 (or 413, 415) for what it could not read.
            res.status = tooLarge ? 413 : std::max(res.status, 400);
            return;
        }
        const_cast<httplib::Request&>(req).body = std::move(body);
        handler(req, res);
    };
}

httplib::Logger detailedLogger(const std::string& name)
{
    return [routine = routineName(name, "after_processing")](const httplib::Request& req, const httplib::Response& res)
    {
        if (!logging::shouldLog(logging::Level::Trace))
        {
            return;
        }
        const std::string_view body = req.body;
        const bool cut = body.size() > TRACE_BODY_LIMIT;
        logging::logFormatted(logging::Level::Trace,
                              __FILE__,
                              __LINE__,
                              routine.c_str(),
                              "Request: {} {} '{}{}' - Response: {} '{}'",
                              req.method,
                              req.path,
                              body.substr(0, TRACE_BODY_LIMIT),
                              cut ? "..." : "",
                              res.status,
                              res.body);
    };
}

httplib::Logger shortLogger(const std::string& name)
{
    return [name, routine = routineName(name, "set_logger")](const httplib::Request&, const httplib::Response&)
    {
        logging::logFormatted(
            logging::Level::Trace, __FILE__, __LINE__, routine.c_str(), "[Server] {} request received", name);
    };
}

httplib::Server::Handler tracedHandler(const std::string& name, httplib::Server::Handler handler)
{
    return [routine = routineName(name, "before_processing"), handler = std::move(handler)](
               const httplib::Request& req, httplib::Response& res)
    {
        logging::logFormatted(logging::Level::Trace,
                              __FILE__,
                              __LINE__,
                              routine.c_str(),
                              "Request: {} {} '{}'",
                              req.method,
                              req.path,
                              req.body);
        handler(req, res);
    };
}

httplib::SocketOptions socketOptions()
{
    return [](socket_t sock)
    {
        httplib::default_socket_options(sock);
        // bind creates the socket file with this mode (less the umask): never wider than 0660.
        ::fchmod(sock, 0660);
    };
}
} // namespace httpsrv::hooks
