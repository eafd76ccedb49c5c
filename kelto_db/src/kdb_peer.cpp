// Per-connection request assembly for kdb.sock without blocking reads, and answers sent
// while the client takes them.
#include "kdb_peer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>

#include <kelto_db/kdb_db.h>
#include <shared/debug_op.h>
#include <tv_net/tv_net.h>

namespace
{
// What has arrived of one connection's request between two reads.
struct Pending
{
    unsigned char header[4];
    size_t header_got {0};
    uint32_t length {0};
    std::string payload;
    // When its first byte arrived; 0 while no request is under way.
    int64_t started {0};
    bool expired {false};
    // While it waits for a request with nothing of it arrived: when it began to wait, and
    // its place among the idle connections, oldest first.
    int64_t idle_since {0};
    std::list<int>::iterator idle;
    bool is_idle {false};
};

// Only the thread that serves a connection reads or fills its entry; the lock covers the
// table itself, the stamps the expiry reads, and every close, so that the expiry never
// shuts down a descriptor number that was closed and given to a new connection.
std::mutex g_mutex;
std::unordered_map<int, Pending> g_pending;
std::list<int> g_idle;
// Shut down, waiting for the worker that closes them.
size_t g_doomed = 0;
int64_t g_idle_ms = int64_t {KDB_IDLE_TIMEOUT_DEFAULT} * 1000;
size_t g_cap = 65536;

// Called with g_mutex held.
void leaveIdle(Pending& pending)
{
    if (pending.is_idle)
    {
        g_idle.erase(pending.idle);
        pending.is_idle = false;
    }
}

void enterIdle(int peer, Pending& pending, int64_t now_ms)
{
    leaveIdle(pending);
    pending.idle = g_idle.insert(g_idle.end(), peer);
    pending.idle_since = now_ms;
    pending.is_idle = true;
}

void doom(int peer, Pending& pending)
{
    leaveIdle(pending);
    pending.expired = true;
    ++g_doomed;
    shutdown(peer, SHUT_RDWR);
}

// The oldest idle connection gives way; false when none is idle.
bool shedOldest()
{
    if (g_idle.empty())
    {
        return false;
    }
    const int peer = g_idle.front();
    mdebug1("Client %d gives way to a new connection: too many connections.", peer);
    doom(peer, g_pending[peer]);
    return true;
}

Pending& entry(int peer)
{
    std::lock_guard lock(g_mutex);
    return g_pending[peer];
}

void stamp(Pending& pending, int64_t started)
{
    std::lock_guard lock(g_mutex);
    pending.started = started;
}

// A connection being closed runs nothing more: its client sees it close without an
// answer and sends the request again, and that is the only run. Called with g_mutex held.
bool doomed(int peer, const Pending& pending)
{
    if (pending.expired)
    {
        mdebug1("Client %d: its connection is being closed; a request sent on it is not run.", peer);
    }
    return pending.expired;
}

// The whole request is in; the connection starts afresh for its next one.
kdb_peer_read_t complete(int peer, Pending& pending, int* length)
{
    *length = static_cast<int>(pending.length);
    pending.header_got = 0;
    pending.length = 0;
    std::string().swap(pending.payload);
    std::lock_guard lock(g_mutex);
    if (doomed(peer, pending))
    {
        return KDB_PEER_CLOSED;
    }
    // From here on the expiry leaves it alone: it is neither idle nor begun.
    pending.started = 0;
    return KDB_PEER_COMPLETE;
}
} // namespace

int64_t kdb_peer_clock_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void kdb_peer_set_limits(int64_t idle_ms, long descriptor_limit)
{
    // Databases, logs, the HTTP API and backups need descriptors of their own.
    const long reserve = std::max(256L, descriptor_limit / 8);
    std::lock_guard lock(g_mutex);
    g_idle_ms = idle_ms;
    g_cap = static_cast<size_t>(std::max(16L, descriptor_limit - reserve));
}

void kdb_peer_open(int peer)
{
    std::lock_guard lock(g_mutex);
    Pending& pending = g_pending[peer];
    pending = Pending {};
    enterIdle(peer, pending, kdb_peer_clock_ms());
    while (g_pending.size() - g_doomed > g_cap && shedOldest())
    {
    }
}

void kdb_peer_idle(int peer)
{
    std::lock_guard lock(g_mutex);
    const auto found = g_pending.find(peer);
    if (found != g_pending.end() && found->second.started == 0 && !found->second.expired)
    {
        enterIdle(peer, found->second, kdb_peer_clock_ms());
    }
}

void kdb_peer_shed(void)
{
    std::lock_guard lock(g_mutex);
    shedOldest();
}

kdb_peer_read_t kdb_peer_read(int peer, char* request, int* length)
{
    Pending& pending = entry(peer);
    {
        std::lock_guard lock(g_mutex);
        if (doomed(peer, pending))
        {
            return KDB_PEER_CLOSED;
        }
        leaveIdle(pending);
    }
    // Bytes of an earlier read go first; the rest is read straight into place.
    size_t got = pending.payload.size();
    if (got > 0)
    {
        memcpy(request, pending.payload.data(), got);
    }
    for (;;)
    {
        const bool in_header = pending.header_got < sizeof(pending.header);
        char* target = in_header ? reinterpret_cast<char*>(pending.header) + pending.header_got : request + got;
        const size_t wanted = in_header ? sizeof(pending.header) - pending.header_got : pending.length - got;
        const ssize_t count = recv(peer, target, wanted, MSG_DONTWAIT);
        if (count == 0)
        {
            mdebug1("Client %d disconnected.", peer);
            return KDB_PEER_CLOSED;
        }
        if (count < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK)
            {
                mdebug1("at run_worker(): at recv(): %s (%d)", strerror(errno), errno);
                return KDB_PEER_CLOSED;
            }
            if (!in_header)
            {
                pending.payload.assign(request, got);
            }
            if (pending.started == 0 && (pending.header_got > 0 || got > 0))
            {
                stamp(pending, kdb_peer_clock_ms());
            }
            if (pending.started == 0)
            {
                kdb_peer_idle(peer);
            }
            return KDB_PEER_PARTIAL;
        }
        if (in_header)
        {
            pending.header_got += static_cast<size_t>(count);
            if (pending.header_got < sizeof(pending.header))
            {
                continue;
            }
            uint32_t wire = 0;
            memcpy(&wire, pending.header, sizeof(wire));
            pending.length = tv_len_from_wire(wire);
            if (pending.length > KDB_MAX_REQUEST)
            {
                mwarn("at run_worker(): received string size is bigger than %d bytes", KDB_MAX_REQUEST);
                return KDB_PEER_CLOSED;
            }
            if (pending.length == 0)
            {
                mdebug1("Client %d disconnected.", peer);
                return KDB_PEER_CLOSED;
            }
            continue;
        }
        got += static_cast<size_t>(count);
        if (got == pending.length)
        {
            return complete(peer, pending, length);
        }
    }
}

void kdb_peer_close(int peer)
{
    std::lock_guard lock(g_mutex);
    const auto found = g_pending.find(peer);
    if (found != g_pending.end())
    {
        leaveIdle(found->second);
        if (found->second.expired)
        {
            --g_doomed;
        }
        g_pending.erase(found);
    }
    close(peer);
}

void kdb_peer_expire(int64_t now_ms)
{
    std::lock_guard lock(g_mutex);
    for (auto& [peer, pending] : g_pending)
    {
        if (pending.started > 0 && !pending.expired && now_ms - pending.started > KDB_FRAME_DEADLINE_MS)
        {
            mdebug1("Client %d did not send its whole request within %d ms: closing the connection.", peer,
                    KDB_FRAME_DEADLINE_MS);
            doom(peer, pending);
        }
    }
    while (!g_idle.empty())
    {
        const int peer = g_idle.front();
        Pending& pending = g_pending[peer];
        if (now_ms - pending.idle_since <= g_idle_ms)
        {
            break;
        }
        mdebug1("Client %d sent no request for %lld s: closing the connection.", peer,
                static_cast<long long>(g_idle_ms / 1000));
        doom(peer, pending);
    }
}

namespace
{
// Writes the parts whole. The client has KDB_ANSWER_DEADLINE_MS for each write that
// makes no progress: a slow reader that keeps reading gets everything.
int sendWhole(int peer, struct iovec* parts, int count)
{
    int64_t deadline = kdb_peer_clock_ms() + KDB_ANSWER_DEADLINE_MS;
    while (count > 0)
    {
        struct msghdr message {};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t written = sendmsg(peer, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written > 0)
        {
            size_t taken = static_cast<size_t>(written);
            while (count > 0 && taken >= parts->iov_len)
            {
                taken -= parts->iov_len;
                ++parts;
                --count;
            }
            if (count > 0)
            {
                parts->iov_base = static_cast<char*>(parts->iov_base) + taken;
                parts->iov_len -= taken;
            }
            deadline = kdb_peer_clock_ms() + KDB_ANSWER_DEADLINE_MS;
            continue;
        }
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const int64_t left = deadline - kdb_peer_clock_ms();
            if (left > 0)
            {
                struct pollfd ready = {peer, POLLOUT, 0};
                poll(&ready, 1, static_cast<int>(left));
                continue;
            }
            errno = ETIMEDOUT;
        }
        const int saved = errno;
        shutdown(peer, SHUT_RDWR);
        errno = saved;
        return -1;
    }
    return 0;
}
} // namespace

int kdb_peer_send(int peer, const char* payload, size_t length)
{
    uint32_t header = tv_len_from_wire(static_cast<uint32_t>(length));
    struct iovec parts[2] = {{&header, sizeof(header)}, {const_cast<char*>(payload), length}};
    return sendWhole(peer, parts, length > 0 ? 2 : 1);
}

int kdb_peer_send_framed(int peer, const char* bytes, size_t length)
{
    struct iovec part = {const_cast<char*>(bytes), length};
    return sendWhole(peer, &part, length > 0 ? 1 : 0);
}
