// A bare socket peer for the downstream clients' tests: it answers from a script,
// byte for byte, so a test can send what no real HTTP server would.
#include "portald/testsupport/scriptedUdsPeer.hpp"

#include <cstring>
#include <stdexcept>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace portald::testsupport
{
namespace
{
constexpr int kPollMs = 50;

// The expected request size once the head is complete; 0 while it is not.
std::size_t expectedSize(const std::string& received)
{
    const auto end = received.find("\r\n\r\n");
    if (end == std::string::npos)
    {
        return 0;
    }
    std::size_t length = 0;
    const auto at = received.find("Content-Length: ");
    if (at != std::string::npos && at < end)
    {
        length = std::stoull(received.substr(at + 16));
    }
    return end + 4 + length;
}
} // namespace

ScriptedUdsPeer::ScriptedUdsPeer(std::string socketPath, PeerScript script)
    : m_path(std::move(socketPath))
    , m_script(std::move(script))
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (m_path.size() >= sizeof(address.sun_path))
    {
        throw std::invalid_argument("socket path too long");
    }
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(m_path.c_str());
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(m_listener, 64) != 0)
    {
        const int error = errno;
        if (m_listener >= 0)
        {
            ::close(m_listener);
        }
        throw std::system_error(error, std::generic_category(), "scripted peer socket");
    }
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { serve(); });
}

ScriptedUdsPeer::~ScriptedUdsPeer()
{
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof(one));
    m_thread.join();
    for (int held : m_held)
    {
        ::close(held);
    }
    ::close(m_wake);
    ::close(m_listener);
    ::unlink(m_path.c_str());
}

void ScriptedUdsPeer::setScript(PeerScript script)
{
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

std::vector<std::string> ScriptedUdsPeer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool ScriptedUdsPeer::waitForRequests(std::size_t count, std::chrono::milliseconds wait) const
{
    std::unique_lock lock(m_mutex);
    return m_handled.wait_for(lock, wait, [&] { return m_requests.size() >= count; });
}

void ScriptedUdsPeer::serve()
{
    while (true)
    {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0)
        {
            return;
        }
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
        {
            continue;
        }
        PeerScript script;
        {
            std::lock_guard lock(m_mutex);
            script = m_script;
        }
        handle(connection, script);
    }
}

void ScriptedUdsPeer::handle(int connection, const PeerScript& script)
{
    std::string received;
    if (script.readRequest)
    {
        char buffer[65536];
        while (true)
        {
            const auto expected = expectedSize(received);
            if (expected != 0 && received.size() >= expected)
            {
                break;
            }
            pollfd fds[2] = {{connection, POLLIN, 0}, {m_wake, POLLIN, 0}};
            // A client silent for five seconds is dropped, so no test hangs on it.
            if (::poll(fds, 2, kPollMs * 100) <= 0 || (fds[1].revents & POLLIN) != 0)
            {
                break;
            }
            const auto n = ::recv(connection, buffer, sizeof(buffer), 0);
            if (n <= 0)
            {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Recorded before answering, so a client that has its answer sees it.
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(received));
    }
    m_handled.notify_all();
    for (const auto& chunk : script.replies)
    {
        std::size_t sent = 0;
        while (sent < chunk.size())
        {
            const auto n = ::send(connection, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
            {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    if (script.holdOpen)
    {
        std::lock_guard lock(m_mutex);
        m_held.push_back(connection);
    }
    else
    {
        ::close(connection);
    }
}

} // namespace portald::testsupport
