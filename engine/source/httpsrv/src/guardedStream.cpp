// Reads and writes one connection within its waits and deadline, and counts the head's
// bytes and lines against their bounds.
#include "guardedStream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>

namespace httpsrv
{
namespace
{
bool waitFor(int fd, short events, std::chrono::milliseconds timeout)
{
    pollfd entry {fd, events, 0};
    for (;;)
    {
        const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR)
        {
            continue;
        }
        // poll also reports errors and hang-ups, which count as ready here; the recv or send that
        // follows then tells what happened. A time-out and a failed poll both give false.
        return ready > 0;
    }
}
} // namespace

GuardedStream::GuardedStream(int fd, const RequestLimits& limits, Clock::time_point start)
    : m_fd(fd)
    , m_limits(limits)
    , m_deadline(start + limits.requestDeadline)
{
}

bool GuardedStream::waitReadable() const
{
    for (;;)
    {
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms; rounded down it would be 0 and
        // count as a passed deadline too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
        if (left.count() <= 0)
        {
            m_refusal = Refusal::Deadline;
            return false;
        }
        const auto wait = std::min(left, m_limits.readTimeout);
        if (waitFor(m_fd, POLLIN, wait))
        {
            return true;
        }
        // A full read time-out is a plain failure without a refusal. A shorter wait was cut by the
        // deadline, so the loop goes round once more to record it: with 3 s left and a time-out of
        // 5 s, the wait is 3 s and the next pass sets Deadline.
        if (wait == m_limits.readTimeout)
        {
            return false;
        }
    }
}

bool GuardedStream::is_readable() const
{
    // Bytes already buffered must be checked first, since poll knows only of those still in the
    // socket.
    return m_refusal == Refusal::None && (m_begin < m_end || waitReadable());
}

bool GuardedStream::is_writable() const
{
    // The request deadline does not apply to writing, so a reply can still go out after it has
    // passed.
    return waitFor(m_fd, POLLOUT, m_limits.writeTimeout);
}

// The counters and the previous byte are members because a line, or even its CRLF, may be split
// between two calls. Counting stops at the blank line, so body bytes in the same span are not
// charged to the head.
bool GuardedStream::admitHead(const char* data, size_t size)
{
    for (size_t i = 0; i < size && m_inHead; ++i)
    {
        if (++m_headBytes > m_limits.headMaxBytes)
        {
            m_refusal = Refusal::HeadTooLarge;
            return false;
        }
        ++m_lineLength;
        const bool crlf = data[i] == '\n' && m_previous == '\r';
        m_previous = data[i];
        if (data[i] != '\n')
        {
            continue;
        }
        // The library ends the head at the first bare CRLF after the request line.
        if (crlf && m_lineLength == 2 && m_lines > 0)
        {
            m_inHead = false;
        }
        else if (++m_lines > m_limits.headMaxLines + 1)
        {
            // The extra one is the request line: with a maximum of 100, the request line and 100
            // header lines pass and the 102nd line is refused.
            m_refusal = Refusal::HeadTooLarge;
            return false;
        }
        m_lineLength = 0;
    }
    return true;
}

ssize_t GuardedStream::refill()
{
    // Checked even when bytes are waiting: a peer whose bytes are there at each read would
    // otherwise never reach the check in waitReadable.
    if (Clock::now() >= m_deadline)
    {
        m_refusal = Refusal::Deadline;
        return -1;
    }
    // What has arrived is taken at once; only an empty socket is waited for.
    for (int flags = MSG_DONTWAIT;; flags = 0)
    {
        ssize_t received;
        do
        {
            received = ::recv(m_fd, m_buffer.data(), m_buffer.size(), flags);
        } while (received < 0 && errno == EINTR);
        if (received > 0)
        {
            m_begin = 0;
            m_end = static_cast<size_t>(received);
            return received;
        }
        // Flags of 0 mean that the wait has already been made, so this result is final. errno is
        // consulted only after a negative result, as recv does not set it at the end of the
        // stream.
        if (flags == 0 || received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        {
            return received;
        }
        if (!waitReadable())
        {
            return -1;
        }
    }
}

// The span points into the buffer and holds only until the next refill, so callers copy it before
// they take more.
ssize_t GuardedStream::take(size_t size, const char*& data)
{
    if (m_refusal != Refusal::None)
    {
        return -1;
    }
    if (m_begin == m_end)
    {
        if (const auto received = refill(); received <= 0)
        {
            return received;
        }
    }
    const size_t count = std::min(size, m_end - m_begin);
    // A refused span is not handed out at all, and the recorded refusal makes later calls fail at
    // the top.
    if (m_inHead && !admitHead(m_buffer.data() + m_begin, count))
    {
        return -1;
    }
    data = m_buffer.data() + m_begin;
    m_begin += count;
    return static_cast<ssize_t>(count);
}

ssize_t GuardedStream::read(char* ptr, size_t size)
{
    const char* data = nullptr;
    const auto count = take(size, data);
    if (count > 0)
    {
        std::memcpy(ptr, data, static_cast<size_t>(count));
    }
    return count;
}

bool GuardedStream::appendTo(std::string& to, size_t size)
{
    // One take gives at most what is buffered, so 100000 bytes need at least two refills of the
    // 65536-byte buffer.
    while (size > 0)
    {
        const char* data = nullptr;
        const auto count = take(size, data);
        if (count <= 0)
        {
            return false;
        }
        to.append(data, static_cast<size_t>(count));
        size -= static_cast<size_t>(count);
    }
    return true;
}

// May send only part of the data, so callers loop over the rest. MSG_NOSIGNAL turns a closed peer
// into an error return instead of a SIGPIPE, which would by default end the process.
ssize_t GuardedStream::write(const char* ptr, size_t size)
{
    // Room is waited for only when there is none: an answer almost always fits at once.
    for (int flags = MSG_NOSIGNAL | MSG_DONTWAIT;; flags = MSG_NOSIGNAL)
    {
        ssize_t sent;
        do
        {
            sent = ::send(m_fd, ptr, size, flags);
        } while (sent < 0 && errno == EINTR);
        if (sent > 0)
        {
            // Once a byte is out, BoundedServer no longer sends its own refusal reply, which would
            // land in the middle of an answer.
            m_wrote = true;
            return sent;
        }
        if (flags == MSG_NOSIGNAL || sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        {
            return sent;
        }
        if (!is_writable())
        {
            return -1;
        }
    }
}

void GuardedStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    // As the library reports a Unix-socket peer: no address, the peer's process id as the port.
    ip.clear();
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
    {
        port = credentials.pid;
    }
}

void GuardedStream::get_local_ip_and_port(std::string&, int&) const {}

socket_t GuardedStream::socket() const
{
    return m_fd;
}
} // namespace httpsrv
