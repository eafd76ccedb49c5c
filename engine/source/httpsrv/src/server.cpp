// The engine's HTTP server: routes and allowed methods, binding the socket with its mode,
// the listener thread, a wide backlog, and stop.
#include <httpsrv/server.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <base/logging.hpp>
#include <base/process.hpp>
#include <base/utils/stringUtils.hpp>

#include "boundedServer.hpp"
#include "hooks.hpp"
#include "httplib.hpp"
#include "workerPool.hpp"

namespace httpsrv
{
namespace
{
// How often, and for how long at most, start looks for the listener thread to report either a
// failure or a running server.
constexpr auto START_POLL = std::chrono::milliseconds(10);
constexpr auto START_WAIT = std::chrono::seconds(10);
constexpr auto EXTRA_WORKER_IDLE = std::chrono::seconds(3);
// Connections served at once. Each holds its worker only until its request
// deadline, so peers that stall or trickle never keep another request
// waiting while fewer than this many connections are open.
constexpr size_t MAX_CONNECTIONS = 1024;
// A Unix socket has no port, but bind_to_port wants a number beside the path.
constexpr int UNUSED_PORT = 80;
// Every sender opens a connection per request, so a burst of senders is a burst of
// connects, and a full backlog refuses a non-blocking connect at once (EAGAIN) where
// the sender would have been answered 503 and come back. The largest the system
// allows: the kernel lowers it to net.core.somaxconn, and an unused slot costs nothing.
constexpr int LISTEN_BACKLOG = SOMAXCONN;

// A request whose connection a stop has begun to cut is not handed to its handler:
// the answer could not reach the sender, who would send again what was taken.
httplib::Server::Handler takenOnlyWhileAnswerable(httplib::Server::Handler handler)
{
    // The question is asked at the last moment before the handler runs, by which time boundedBody
    // has read the body. Once it is answered yes, stop lets the worker write the answer before the
    // connection is closed.
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res)
    {
        if (!BoundedServer::beginAnswer())
        {
            res.status = 503;
            return;
        }
        handler(req, res);
    };
}
} // namespace

Server::Server(std::string name, size_t payloadMaxBytes, bool tracing, RequestLimits limits)
    : m_server(std::make_shared<BoundedServer>(limits))
    , m_name(std::move(name))
    , m_payloadMaxBytes(payloadMaxBytes)
    , m_tracing(tracing)
    , m_answerWait(limits.requestDeadline)
{
    m_server->set_exception_handler(hooks::exceptionHandler(m_name));
    // Zero means no limit in this class, so the library is given the largest size_t in its place.
    m_server->set_payload_max_length(m_payloadMaxBytes == 0 ? std::numeric_limits<size_t>::max() : m_payloadMaxBytes);
    // One request per connection: a worker is free again after a single answer, and the
    // connection's limits are also that request's limits.
    m_server->set_keep_alive_max_count(1);
    // The callback runs on worker threads, so it reads the route table under the same mutex
    // addRoute writes it with. It captures this, as the error handler below does, so the server
    // must outlive its workers; the destructor sees to that by joining the listener.
    m_server->set_pre_routing_handler(hooks::preRouting(m_payloadMaxBytes,
                                                        [this](const httplib::Request& req)
                                                        {
                                                            std::lock_guard lock(m_routesMutex);
                                                            const auto found = m_routes.find(req.path);
                                                            return found != m_routes.end()
                                                                   && found->second.contains(req.method);
                                                        }));
    m_server->set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& req, httplib::Response& res) -> httplib::Server::HandlerResponse
        {
            // An error answer that already has a text, such as one a route handler wrote, goes out
            // unchanged.
            if (!res.body.empty())
            {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            // What the library could not read because the connection's limits cut it.
            if (const auto refusal = BoundedServer::currentRefusal(); refusal != Refusal::None)
            {
                const bool head = refusal == Refusal::HeadTooLarge;
                res.status = head ? 431 : 408;
                res.set_content(head ? "Request Header Fields Too Large" : "Request Timeout", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            switch (res.status)
            {
                case 413:
                    // The KiB figure is a whole-number division: 1048576 bytes read as 1024 KiB,
                    // and 1500 bytes would read as 1 KiB.
                    res.set_content(m_payloadMaxBytes == 0
                                        ? std::string("Payload too large.")
                                        : fmt::format("Payload too large. Max allowed: {} bytes ({} KiB).",
                                                      m_payloadMaxBytes,
                                                      m_payloadMaxBytes / 1024),
                                    "text/plain");
                    return httplib::Server::HandlerResponse::Handled;
                case 404:
                {
                    // Three outcomes: no value when the path is unknown, an empty string when the
                    // method is registered and the 404 is the handler's own, and otherwise the
                    // list for a 405. With only POST on /echo, a PUT there becomes 405 with
                    // "Allow: POST".
                    const auto allowed = allowedMethods(req.path, req.method);
                    if (!allowed)
                    {
                        res.set_content("Not found: no such route.", "text/plain");
                        return httplib::Server::HandlerResponse::Handled;
                    }
                    if (allowed->empty())
                    {
                        return httplib::Server::HandlerResponse::Unhandled;
                    }
                    res.status = 405;
                    res.set_header("Allow", *allowed);
                    res.set_content(fmt::format("Method not allowed. Allowed: {}.", *allowed), "text/plain");
                    return httplib::Server::HandlerResponse::Handled;
                }
                case 400:
                    res.set_content("Bad request: the request could not be read.", "text/plain");
                    return httplib::Server::HandlerResponse::Handled;
                default: return httplib::Server::HandlerResponse::Unhandled;
            }
        }));
    m_server->set_logger(m_tracing ? hooks::detailedLogger(m_name) : hooks::shortLogger(m_name));
    m_server->set_socket_options(hooks::socketOptions());

    // The size is worked out once and copied into the factory. The library calls the factory for
    // each listen and owns the pool it returns, so a restarted server gets a new one; a WorkerPool
    // that was shut down stays shut down.
    const auto base = basePoolSize();
    m_server->new_task_queue = [base]
    {
        return new WorkerPool(base, MAX_CONNECTIONS, EXTRA_WORKER_IDLE);
    };
}

// A std::thread destroyed while joinable ends the process, and the listener uses this object, so
// destruction waits until the thread is joined. One stop is not enough: it returns early while the
// accept loop has not started, hence the loop that calls it again as soon as the server runs.
Server::~Server()
{
    stop();
    // A listener still between its start and its accept loop: wait for either and end it.
    while (m_listener.joinable())
    {
        if (m_server->is_running())
        {
            stop();
        }
        else if (m_listenerDone && m_listenerDone->load())
        {
            m_listener.join();
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// Wraps the handler from the inside out: tracing first, then the check that an answer can still be
// sent, then the bounded body reader. At run time the order is reversed, so the body is read in
// full, then the check is made, and only then does the traced handler run. A failure of any kind
// leaves as a runtime_error naming the server.
void Server::addRoute(Method method, const std::string& path, Handler handler)
{
    const char* name = methodName(method);
    try
    {
        httplib::Server::Handler registered =
            m_tracing ? hooks::tracedHandler(m_name, std::move(handler)) : std::move(handler);
        // GET handlers skip the check, so they run even while a stop is cutting connections.
        if (method != Method::GET)
        {
            registered = takenOnlyWhileAnswerable(std::move(registered));
        }
        switch (method)
        {
            case Method::GET: m_server->Get(path, std::move(registered)); break;
            case Method::POST: m_server->Post(path, hooks::boundedBody(m_payloadMaxBytes, std::move(registered))); break;
            case Method::PUT: m_server->Put(path, hooks::boundedBody(m_payloadMaxBytes, std::move(registered))); break;
            case Method::DELETE:
                m_server->Delete(path, hooks::boundedBody(m_payloadMaxBytes, std::move(registered)));
                break;
            // Throwing here also keeps the null name that methodName gives for an unknown value
            // from reaching the route table below.
            default: throw std::runtime_error("Invalid method");
        }
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("[Server] {} failed to add route: {}", m_name, e.what()));
    }

    {
        // Recorded only after the library accepted the route, so a failed registration leaves no
        // entry that preRouting would let through.
        std::lock_guard lock(m_routesMutex);
        m_routes[path].insert(name);
    }
    LOG_DEBUG("[Server] {} added route: {} {}", m_name, name, path);
}

std::optional<std::string> Server::allowedMethods(const std::string& path, const std::string& method) const
{
    std::lock_guard lock(m_routesMutex);
    const auto found = m_routes.find(path);
    if (found == m_routes.end())
    {
        return std::nullopt;
    }
    const auto& methods = found->second;
    // GET handlers also serve HEAD: a 404 they answer to HEAD is theirs, not a wrong method.
    if (methods.contains(method) || (method == "HEAD" && methods.contains("GET")))
    {
        return std::string();
    }
    // A copy, so that adding HEAD to the answer leaves the table as it was. The set is sorted: GET
    // and POST registered, asked with PUT, give "GET, HEAD, POST".
    std::set<std::string> allowed = methods;
    if (allowed.contains("GET"))
    {
        allowed.insert("HEAD");
    }
    return base::utils::join(std::vector<std::string>(allowed.begin(), allowed.end()), ", ");
}

// Joins the listener only once it has set its done flag, so a thread still binding or serving is
// left alone. The flag is set before the end callback runs, so the join can still wait for that
// callback.
void Server::joinFinishedListener()
{
    if (m_listener.joinable() && m_listenerDone && m_listenerDone->load())
    {
        m_listener.join();
    }
}

// With inThread the call returns after the listener reports in; without it the call blocks in the
// accept loop until the server is stopped, and the end callback is not used. Bad paths and a
// server already running are refused by exception before any file is touched.
void Server::start(const std::filesystem::path& socketPath, bool inThread)
{
    if (socketPath.empty())
    {
        throw std::runtime_error(fmt::format("Cannot start server {}: empty socket path", m_name));
    }
    if (m_server->is_running())
    {
        throw std::runtime_error(fmt::format("Cannot start server {}: already running", m_name));
    }
    // A listener that ended by itself is still joinable, and assigning a new thread over it would
    // end the process.
    joinFinishedListener();
    if (m_listener.joinable())
    {
        // The previous listener never reached its accept loop.
        throw std::runtime_error(fmt::format("Cannot start server {}: already running", m_name));
    }

    const auto parent = socketPath.parent_path();
    if (std::filesystem::status(parent).type() == std::filesystem::file_type::not_found)
    {
        throw std::runtime_error(
            fmt::format("Cannot start server {}: parent directory {} does not exist", m_name, parent.string()));
    }

    // Makes the library take the host argument of bind_to_port as a file path.
    m_server->set_address_family(AF_UNIX);

    // symlink_status: a link at the path is replaced, never followed.
    if (std::filesystem::exists(std::filesystem::symlink_status(socketPath)))
    {
        // Binding fails if the path exists, even when the file was left by a process that has
        // ended.
        std::filesystem::remove(socketPath);
        LOG_TRACE("[Server] {} removed existing socket file {}", m_name, socketPath.string());
    }

    // Set before the thread is created, because bindAndListen reads the path from this member.
    m_socketPath = socketPath;

    if (!inThread)
    {
        LOG_INFO("[Server] Starting {} with {} threads, at {}", m_name, basePoolSize(), m_socketPath.string());
        if (!bindAndListen())
        {
            throw std::runtime_error(fmt::format("[Server] {} failed to start at {}", m_name, socketPath.string()));
        }
        return;
    }

    // New flags for each start, so the result of an earlier run is not taken for this one's.
    m_startFailed = std::make_shared<std::atomic<bool>>(false);
    m_listenerDone = std::make_shared<std::atomic<bool>>(false);
    // The flags and the callback are copied into the thread, so a callback set after this point is
    // used from the next start on.
    m_listener = std::thread(
        [this, failed = m_startFailed, done = m_listenerDone, ended = m_onListenerEnd]
        {
            base::process::setThreadName(m_name);
            if (!bindAndListen())
            {
                failed->store(true);
            }
            done->store(true);
            if (ended)
            {
                ended();
            }
        });

    const auto deadline = std::chrono::steady_clock::now() + START_WAIT;
    while (!m_startFailed->load() && !m_server->is_running() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(START_POLL);
    }
    // The thread is joined before the throw, so that a later start does not find it joinable and
    // refuse to run.
    if (m_startFailed->load())
    {
        m_listener.join();
        throw std::runtime_error(fmt::format("[Server] {} failed to start at {}", m_name, socketPath.string()));
    }

    std::ostringstream threadId;
    threadId << m_listener.get_id();
    LOG_DEBUG("[Server] {} started in thread {}, with {} threads, at {}",
              m_name,
              threadId.str(),
              basePoolSize(),
              m_socketPath.string());
}

// The steps depend on their order: bind creates the file that chmod changes, and the accept loop
// comes last because it blocks until the server stops. A failed bind returns false, while a failed
// backlog or mode change is only logged and serving goes on.
bool Server::bindAndListen()
{
    if (m_socketPath.empty())
    {
        LOG_ERROR("[Server] {} cannot bind and listen: empty socket path", m_name);
        return false;
    }
    const auto path = m_socketPath.string();
    if (!m_server->bind_to_port(path, UNUSED_PORT))
    {
        LOG_ERROR("[Server] {} failed to bind to socket {}", m_name, path);
        return false;
    }
    if (!m_server->widenBacklog(LISTEN_BACKLOG))
    {
        // Saved first, since the calls made for the log message may change errno.
        const int error = errno;
        LOG_WARNING("[Server] {} failed to widen the listen backlog: {} ({})", m_name, std::strerror(error), error);
    }
    // Read and write for owner and group. On Linux, connecting needs write permission on the
    // socket file, so other users are turned away.
    if (::chmod(path.c_str(), 0660) != 0)
    {
        const int error = errno;
        LOG_WARNING("[Server] {} failed to change socket permissions: {} ({})", m_name, std::strerror(error), error);
    }
    else
    {
        LOG_TRACE("[Server] {} changed socket permissions to 660 for {}", m_name, path);
    }
    LOG_DEBUG("[Server] {} bound to socket {}", m_name, path);
    m_server->admitConnections();
    return m_server->listen_after_bind();
}

// The callback runs on the listener thread, after a failed start as well as after a normal end.
// That thread has not finished yet, so the callback must not wait for it to be joined.
void Server::onListenerEnd(std::function<void()> callback)
{
    m_onListenerEnd = std::move(callback);
}

bool Server::isRunning() const
{
    return m_server->is_running();
}

// A server that is not running only has its finished listener joined, so repeated calls do no
// harm. Errors are logged, because an exception leaving a noexcept function would end the process.
void Server::stop() noexcept
{
    try
    {
        if (!m_server->is_running())
        {
            joinFinishedListener();
            return;
        }
        // New connections are ended first, then the open ones. The join comes after both, since
        // the library's listen call returns only when the pool has joined its workers, and a
        // worker held by a slow peer would delay it.
        m_server->stop();
        // Workers blocked on their peers end now instead of at the peers' pace; those
        // whose handler took a request first write its answer.
        m_server->closeConnections(m_answerWait);
        if (m_listener.joinable())
        {
            m_listener.join();
        }
        if (!m_socketPath.empty())
        {
            // Removed after the join, when nothing accepts on it any more; a file that is already
            // gone is no error. The path is then cleared, and the next start sets it again.
            std::filesystem::remove(m_socketPath);
            LOG_TRACE("[Server] {} removed socket file {}", m_name, m_socketPath.string());
            m_socketPath.clear();
        }
        LOG_INFO("[Server] {} stopped", m_name);
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("[Server] {} error while stopping: {}", m_name, e.what());
    }
}
} // namespace httpsrv
