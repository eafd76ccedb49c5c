// The request tests' server over HTTP, HTTPS or a Unix socket: echo and test routes.
#include "loopbackServer.hpp"

#include <chrono>
#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include "certificates.hpp"

namespace
{
// Runs an httplib server on its own thread for as long as a LoopbackServer object lives. The
// factories choose a plain or TLS server and hand it to the constructor, which adds the routes,
// binds, starts the thread and returns once the server is running, so a caller can send requests
// at once. The m_stopping flag is shared between the destructor and the handler of /slow, which
// would otherwise hold up the shutdown.
void addRoutes(httplib::Server& server, const std::atomic<bool>& stopping)
{
    const auto echo = [](const httplib::Request& request, httplib::Response& response)
    {
        // A header the request lacks gives an empty string, so each key is present in the answer
        // and tests can compare without checking for it first.
        nlohmann::json answer {{"method", request.method},
                               {"body", request.body},
                               {"userAgent", request.get_header_value("User-Agent")},
                               {"contentType", request.get_header_value("Content-Type")},
                               {"accept", request.get_header_value("Accept")},
                               {"test", request.get_header_value("X-Test")},
                               {"authorization", request.get_header_value("Authorization")}};
        response.set_content(answer.dump(), "application/json");
    };
    server.Get("/echo", echo);
    server.Post("/echo", echo);
    server.Put("/echo", echo);
    server.Patch("/echo", echo);
    server.Delete("/echo", echo);

    server.Get(R"(/status/(\d+))",
               [](const httplib::Request& request, httplib::Response& response)
               {
                   // matches[0] is the whole path, matches[1] the digits: /status/404 gives 404.
                   response.status = std::stoi(request.matches[1]);
                   response.set_content("error page " + std::string(request.matches[1]), "text/plain");
               });
    server.Get(R"(/bytes/(\d+))",
               [](const httplib::Request& request, httplib::Response& response)
               { response.set_content(std::string(std::stoul(request.matches[1]), 'a'), "text/plain"); });
    server.Get(R"(/redirect/(\d+))",
               [](const httplib::Request& request, httplib::Response& response)
               {
                   // /redirect/2 leads to /redirect/1 and then /redirect/0, which answers "done":
                   // two redirects, three requests.
                   const int left = std::stoi(request.matches[1]);
                   if (left == 0)
                   {
                       response.set_content("done", "text/plain");
                       return;
                   }
                   response.set_redirect("/redirect/" + std::to_string(left - 1));
               });
    // The target is taken from the query string, so an unescaped '&' inside it would cut it short.
    server.Get("/redirect-to",
               [](const httplib::Request& request, httplib::Response& response)
               { response.set_redirect(request.get_param_value("url")); });
    server.Get("/slow",
               [&stopping](const httplib::Request&, httplib::Response& response)
               {
                   // httplib calls the provider again and again until it signals the end. The
                   // count lives in the lambda, so each response starts from 0, and 100 steps of
                   // 50 ms make the five seconds.
                   response.set_chunked_content_provider(
                       "application/octet-stream",
                       [&stopping, sent = 0](size_t, httplib::DataSink& sink) mutable
                       {
                           // Checked before each byte, so a shutdown waits for about one 50 ms
                           // step instead of the rest of the body.
                           if (stopping.load() || sent == 100)
                           {
                               sink.done();
                               return true;
                           }
                           std::this_thread::sleep_for(std::chrono::milliseconds(50));
                           ++sent;
                           return sink.write("x", 1);
                       });
               });
    server.Get("/truncated",
               [](const httplib::Request&, httplib::Response& response)
               {
                   // The length of 100 goes out in the headers. The first call, at offset 0,
                   // writes 10 bytes; the next comes with offset 10 and returns false, which makes
                   // httplib give up the response with 90 bytes owing.
                   response.set_content_provider(100,
                                                 "application/octet-stream",
                                                 [](size_t offset, size_t, httplib::DataSink& sink)
                                                 {
                                                     if (offset == 0)
                                                     {
                                                         sink.write("0123456789", 10);
                                                         return true;
                                                     }
                                                     return false;
                                                 });
               });
}
} // namespace

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server,
                               std::string scheme,
                               bool unixSocket,
                               const std::string& host)
    : m_server(std::move(server))
{
    // Routes are added before the thread starts, so the tables are not changed while requests are
    // being served.
    addRoutes(*m_server, m_stopping);
    // One request per connection: an idle keep-alive connection would hold
    // the server's stop for seconds.
    m_server->set_keep_alive_max_count(1);
    if (unixSocket)
    {
        // With AF_UNIX the host argument is the path of the socket file, and the 80 opens no TCP
        // port.
        m_server->set_address_family(AF_UNIX);
        if (!m_server->bind_to_port(host, 80))
        {
            throw std::runtime_error("cannot bind test server to " + host);
        }
        // The host name only completes the URL; a client has to be given the socket path
        // separately.
        m_base = scheme + "://localhost";
    }
    else
    {
        // The system picks a free port, which lets one test run several servers side by side.
        const int port = m_server->bind_to_any_port(host);
        if (port <= 0)
        {
            throw std::runtime_error("cannot bind test server");
        }
        m_base = scheme + "://" + host + ":" + std::to_string(port);
    }
    // Started last: the errors above can then throw without leaving a running thread behind, and
    // m_base is no longer written once the thread exists.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() is ignored until the accept loop runs.
    while (!m_server->is_running())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LoopbackServer::~LoopbackServer()
{
    // The flag goes first so that a running /slow response ends, then stop() ends the accept loop,
    // and join() waits for the thread, which still uses m_server. Destroying m_thread unjoined
    // would terminate the process.
    m_stopping = true;
    m_server->stop();
    m_thread.join();
}

std::unique_ptr<LoopbackServer> LoopbackServer::http()
{
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<LoopbackServer>(
        new LoopbackServer(std::make_unique<httplib::Server>(), "http", false, "127.0.0.1"));
}

std::unique_ptr<LoopbackServer> LoopbackServer::https(const TestCertificates& certificates, bool requireClientCert)
{
    // A CA path makes the server demand a client certificate signed by that CA; with nullptr it
    // asks for none.
    auto server = std::make_unique<httplib::SSLServer>(certificates.serverCert.c_str(),
                                                       certificates.serverKey.c_str(),
                                                       requireClientCert ? certificates.caCert.c_str() : nullptr);
    // Certificate or key files that cannot be loaded show up here, before any port is bound.
    if (!server->is_valid())
    {
        throw std::runtime_error("invalid TLS test server");
    }
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(server), "https", false, "127.0.0.1"));
}

std::unique_ptr<LoopbackServer> LoopbackServer::unixSocket(const std::filesystem::path& socketPath)
{
    return std::unique_ptr<LoopbackServer>(
        new LoopbackServer(std::make_unique<httplib::Server>(), "http", true, socketPath.string()));
}
