// LoopbackServer of loopbackServer.cpp, what the request tests send to.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace httplib
{
class Server;
}

struct TestCertificates;

// Test server on loopback (or a Unix socket) with the routes the request tests
// use:
//   /echo                 any method: JSON of method, body and some headers
//   /status/<n>           status n with body "error page <n>"
//   /bytes/<n>            n bytes of 'a'
//   /redirect/<n>         a chain of n redirects ending in "done"
//   /redirect-to?url=<u>  one redirect to u
//   /slow                 a body trickling out for about five seconds
//   /truncated            announces 100 bytes, sends 10 and closes
class LoopbackServer
{
public:
    static std::unique_ptr<LoopbackServer> http();
    // Client certificates are required when requireClientCert is set.
    static std::unique_ptr<LoopbackServer> https(const TestCertificates& certificates, bool requireClientCert = false);
    static std::unique_ptr<LoopbackServer> unixSocket(const std::filesystem::path& socketPath);

    ~LoopbackServer();

    // Base address, e.g. "http://127.0.0.1:40000".
    const std::string& base() const { return m_base; }
    std::string url(const std::string& path) const { return m_base + path; }

private:
    LoopbackServer(std::unique_ptr<httplib::Server> server, std::string scheme, bool unixSocket, const std::string& host);

    std::unique_ptr<httplib::Server> m_server;
    std::string m_base;
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
};
