// FullBacklog: a listener with a backlog of one filled by non-blocking connects.
#include <testkit/fullBacklog.hpp>

#include <cerrno>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testkit
{
namespace
{
// Keeps a Unix stream listener whose queue of waiting connections is full. The constructor binds
// and listens, then connects without blocking until the kernel answers EAGAIN; it never accepts,
// so the descriptors in m_waiting hold their places until release() closes them.
sockaddr_un addressOf(const std::filesystem::path& socket)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socket.string().size() >= sizeof address.sun_path)
    {
        throw std::runtime_error("socket path too long: " + socket.string());
    }
    socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}
} // namespace

FullBacklog::FullBacklog(const std::filesystem::path& socket)
    : m_socket(socket)
{
    const auto address = addressOf(socket);
    // bind() refuses a path that already exists, so a leftover socket file has to go first.
    std::filesystem::remove(socket);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 0) != 0)
    {
        // A constructor that throws gets no destructor call, so the cleanup is done by hand.
        release();
        throw std::runtime_error("cannot listen on " + socket.string());
    }
    for (;;)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        {
            m_waiting.push_back(fd);
            continue;
        }
        // Saved at once, because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error != EAGAIN)
        {
            release();
            throw std::runtime_error("cannot fill the backlog of " + socket.string() + ": " + std::to_string(error));
        }
        return;
    }
}

FullBacklog::~FullBacklog()
{
    release();
}

void FullBacklog::release()
{
    for (const int fd : m_waiting)
    {
        ::close(fd);
    }
    m_waiting.clear();
    if (m_listener >= 0)
    {
        ::close(m_listener);
        // Marks the listener as gone, so a second release() neither closes the number again nor
        // removes the file.
        m_listener = -1;
        std::filesystem::remove(m_socket);
    }
}
} // namespace testkit
