// The server tests' log capture and raw client: requests written, replies parsed.
#include "testSupport.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <module_log/moduleLog.hpp>

namespace udstest
{
namespace
{
// Provides the two ways the server tests observe a server: the lines it logs and the bytes it
// sends back. The log callback formats each line into one shared list under a mutex, since server
// threads log while the test thread counts. On the client side, a request string is sent over a
// blocking socket, everything up to the close is read, and the raw text is split into status, head
// and body. waitFor bridges the two sides when an effect arrives later than the reply.
struct Captured
{
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
};

Captured& captured()
{
    // Built on first use, and that construction is thread-safe, so a line logged from any thread
    // finds the list ready.
    static Captured instance;
    return instance;
}

void captureLine(int level, const char*, const char*, int, const char*, const char* format, va_list args)
{
    char text[2048];
    // Longer lines are cut to 2047 characters, so a text beyond that point cannot be counted.
    // Formatting uses the caller's stack and needs no lock.
    vsnprintf(text, sizeof(text), format, args);
    std::lock_guard lock(captured().mutex);
    captured().lines.emplace_back(level, text);
}
} // namespace

void LogCapture::install()
{
    if (!Log::hasLogFunction())
    {
        Log::assignLogFunction(captureLine);
    }
}

void LogCapture::clear()
{
    std::lock_guard lock(captured().mutex);
    captured().lines.clear();
}

size_t LogCapture::count(int level, const std::string& text)
{
    std::lock_guard lock(captured().mutex);
    size_t n = 0;
    for (const auto& [lineLevel, line] : captured().lines)
    {
        // A line counts once however often it holds the text, and the level must match exactly.
        n += lineLevel == level && line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

std::string LogCapture::all()
{
    std::lock_guard lock(captured().mutex);
    std::string text;
    for (const auto& [level, line] : captured().lines)
    {
        text += std::to_string(level) + ": " + line + "\n";
    }
    return text;
}

std::string Reply::header(const std::string& name) const
{
    // Matching is case-sensitive and needs the preceding line break, so the status line cannot
    // match. In "HTTP/1.1 200 OK\r\nA: b\r\n" the match for A is at 15, and 15 + 1 + 4 = 20 is
    // where the value starts.
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
    {
        return "";
    }
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

Reply parseReply(const std::string& raw)
{
    Reply reply;
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
    {
        // An unfinished head is kept whole with status 0, so a test can still tell it from an
        // empty reply.
        reply.head = raw;
        return reply;
    }
    // Keeps the line break of the last header, which header() needs to find the end of that value.
    reply.head = raw.substr(0, end + 2);
    reply.body = raw.substr(end + 4);
    if (reply.head.rfind("HTTP/1.1 ", 0) == 0)
    {
        reply.status = std::stoi(reply.head.substr(9, 3));
    }
    return reply;
}

Client::Client(const std::string& socketPath)
{
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        // errno is saved first because close may overwrite it. The close is needed here, as a
        // throwing constructor does not run the destructor.
        const int error = errno;
        ::close(m_fd);
        throw std::runtime_error(std::string("connect: ") + std::strerror(error));
    }
    // The limit applies to each recv, not to the whole reply.
    timeval timeout {5, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

Client::~Client()
{
    ::close(m_fd);
}

void Client::send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would kill the test
        // program with SIGPIPE. The error just ends the send; the test learns the outcome by
        // reading.
        const auto n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

std::string Client::readAll()
{
    std::string data;
    char buffer[4096];
    for (;;)
    {
        const auto n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        // Close, error and timeout all end here alike, so an empty result alone does not prove a
        // close; tests that care also measure the time.
        if (n <= 0)
        {
            return data;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
}

bool Client::closedWithoutData()
{
    char byte;
    const auto n = ::recv(m_fd, &byte, 1, 0);
    // A timeout gives false, while a reset counts as closed.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

Reply roundTrip(const std::string& socketPath, const std::string& request)
{
    Client client(socketPath);
    client.send(request);
    return client.reply();
}

std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

std::string post(const std::string& target, const std::string& body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size())
           + "\r\n\r\n" + body;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the clock, so it runs at least once and a late success still
    // counts.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace udstest
