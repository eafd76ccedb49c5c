// TV_FramedIntake: many local clients' framed requests read side by side on one thread,
// each within its deadline, with room made and descriptors run out handled.
#include <tv_net/framed_intake.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tv_net/tv_net.h>

namespace
{
// Collects length-prefixed requests from many clients at once without letting a slow one hold up
// the rest. A call to wait() polls the pending sockets and the listener, reads what has arrived,
// times out late requests and only then accepts new clients. Progress is kept in each client's
// Pending entry, so a request may arrive in pieces over several calls. A request leaves through
// finish(), which puts its descriptor and outcome into the caller's list. Deadlines are on the
// monotonic clock, so setting the system time does not move them.
int64_t monotonicMs()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Changes only the O_NONBLOCK bit and keeps the other status flags; if the flags cannot be read,
// nothing is set.
void setBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
    {
        fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
    }
}
} // namespace

TV_FramedIntake::TV_FramedIntake(uint32_t maxLength, size_t maxPending, const char* acceptLine)
    : m_maxLength(maxLength)
    , m_maxPending(std::max<size_t>(maxPending, 1))
    , m_acceptPause(acceptLine)
{
}

TV_FramedIntake::~TV_FramedIntake()
{
    // Just the unfinished requests are closed here, because finish() has handed the other
    // descriptors to the caller.
    for (const Pending& pending : m_pending)
    {
        close(pending.fd);
    }
}

void TV_FramedIntake::add(int fd, int deadlineMs)
{
    setBlocking(fd, false);
    m_pending.push_back({fd, monotonicMs() + deadlineMs, 0, {}, {}, 0, 0});
}

// Hands the descriptor over in blocking mode, with data and length filled in only for a complete
// request. The fd of -1 marks an entry whose descriptor is no longer owned here; removing the
// entry is left to the calling path, wait() after its loop or dropNearestDeadline() at once.
void TV_FramedIntake::finish(Pending& pending, Outcome outcome, int error, std::vector<Request>& done)
{
    setBlocking(pending.fd, true);
    done.push_back({pending.fd, outcome, error, {}, 0});
    if (outcome == TV_INTAKE_COMPLETE)
    {
        done.back().data = std::move(pending.data);
        done.back().length = pending.length;
    }
    pending.fd = -1;
}

// Reads until the request is finished, which returns true, or the socket has no more for now,
// which returns false. A header whose first byte came alone is resumed at headerGot 1 on the next
// call.
bool TV_FramedIntake::read(Pending& pending, std::vector<Request>& done)
{
    for (;;)
    {
        char* target = nullptr;
        size_t wanted = 0;
        if (pending.headerGot < sizeof pending.header)
        {
            target = reinterpret_cast<char*>(pending.header) + pending.headerGot;
            wanted = sizeof pending.header - pending.headerGot;
        }
        else
        {
            target = pending.data.data() + pending.got;
            wanted = pending.length - pending.got;
        }
        const ssize_t n = recv(pending.fd, target, wanted, 0);
        // A peer that closes early ends up here whether it sent nothing or part of a request; the
        // partial data is not passed on.
        if (n == 0)
        {
            finish(pending, TV_INTAKE_EMPTY, 0, done);
            return true;
        }
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                return false;
            }
            finish(pending, TV_INTAKE_FAILED, errno, done);
            return true;
        }
        if (pending.headerGot < sizeof pending.header)
        {
            pending.headerGot += static_cast<uint32_t>(n);
            if (pending.headerGot < sizeof pending.header)
            {
                continue;
            }
            uint32_t wire = 0;
            memcpy(&wire, pending.header, sizeof wire);
            pending.length = tv_len_from_wire(wire);
            if (pending.length > m_maxLength)
            {
                finish(pending, TV_INTAKE_OVERSIZED, 0, done);
                return true;
            }
            // With a length of 0 the next receive would ask for 0 bytes, and its result of 0 could
            // not be told from a close.
            if (pending.length == 0)
            {
                finish(pending, TV_INTAKE_EMPTY, 0, done);
                return true;
            }
            // Zeroed and one byte longer: the request always ends with a NUL.
            pending.data.assign(static_cast<size_t>(pending.length) + 1, '\0');
            continue;
        }
        pending.got += static_cast<uint32_t>(n);
        if (pending.got == pending.length)
        {
            finish(pending, TV_INTAKE_COMPLETE, 0, done);
            return true;
        }
    }
}

void TV_FramedIntake::dropNearestDeadline(std::vector<Request>& done)
{
    if (m_pending.empty())
    {
        return;
    }
    // The request with the least time left gives way. It is reported as timed out although its
    // deadline may still lie ahead.
    auto nearest = std::min_element(m_pending.begin(), m_pending.end(),
                                    [](const Pending& a, const Pending& b) { return a.deadline < b.deadline; });
    finish(*nearest, TV_INTAKE_TIMED_OUT, ETIMEDOUT, done);
    m_pending.erase(nearest);
}

void TV_FramedIntake::acceptWaiting(int listener, int deadlineMs, std::vector<Request>& done)
{
    for (;;)
    {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            // An empty backlog also arrives here, as EAGAIN. When failed() returns true, one
            // pending request is given up, but its descriptor is freed only once the caller closes
            // it.
            if (m_acceptPause.failed(errno))
            {
                dropNearestDeadline(done);
            }
            return;
        }
        if (m_pending.size() >= m_maxPending)
        {
            // A flood of silent clients cannot lock others out.
            dropNearestDeadline(done);
        }
        add(fd, deadlineMs);
    }
}

int TV_FramedIntake::wait(int listener, int deadlineMs, int waitMs, std::vector<Request>& done)
{
    int64_t now = monotonicMs();
    int timeout = waitMs;
    for (const Pending& pending : m_pending)
    {
        // The nearest deadline shortens the wait: with waitMs -1 and 300 and 120 ms left, poll
        // gets 120. A passed deadline counts as 0, since a negative timeout would make poll wait
        // without limit.
        const int64_t left = std::max<int64_t>(pending.deadline - now, 0);
        timeout = timeout < 0 ? static_cast<int>(std::min<int64_t>(left, INT_MAX))
                              : static_cast<int>(std::min<int64_t>(left, timeout));
    }
    std::vector<struct pollfd> fds;
    fds.reserve(m_pending.size() + 1);
    // Entry i of fds belongs to entry i of m_pending, so nothing may be added or removed until the
    // loop over both has ended.
    for (const Pending& pending : m_pending)
    {
        fds.push_back({pending.fd, POLLIN, 0});
    }
    // A listener that failed to accept waits out its pause unwatched: it would stay readable.
    const int pauseMs = listener >= 0 ? m_acceptPause.pauseLeftMs() : 0;
    const bool watched = listener >= 0 && pauseMs == 0;
    if (watched)
    {
        // Accepting drains the backlog: it must return at once when it is empty.
        setBlocking(listener, false);
        fds.push_back({listener, POLLIN, 0});
    }
    else if (pauseMs > 0)
    {
        timeout = timeout < 0 ? pauseMs : std::min(timeout, pauseMs);
    }
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR)
    {
        return -1;
    }
    now = monotonicMs();
    for (size_t i = 0; i < m_pending.size(); ++i)
    {
        Pending& pending = m_pending[i];
        // Ready data is read before the deadline is checked, so a request whose last bytes are
        // already here completes even if it is late. After an interrupted poll, ready is -1 and
        // only the deadlines are handled.
        if (ready > 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && read(pending, done))
        {
            continue;
        }
        if (now >= pending.deadline)
        {
            finish(pending, TV_INTAKE_TIMED_OUT, ETIMEDOUT, done);
        }
    }
    std::erase_if(m_pending, [](const Pending& pending) { return pending.fd < 0; });
    // Accepting comes last because new entries have no counterpart in fds, and because the erase
    // above has just made room below m_maxPending.
    if (watched && ready > 0 && (fds.back().revents & POLLIN) != 0)
    {
        acceptWaiting(listener, deadlineMs, done);
    }
    return 0;
}
