// The main thread of the legacy road: it accepts, reads and writes every TCP peer and
// the UDP socket, and is the only thread that closes a legacy descriptor. Workers and
// the control worker reach it through _close_sock.
#include <portald/network/listener.h>

#include <portald/module_config/portald_module_config.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <portald/traffic_metrics/counters.h>
#include <portald/network/frames.h>
#include <portald/network/netbuffer.h>
#include <portald/network/rejections.h>
#include <portald/network/sender.h>
#include <portald/daemon_config/settings.h>
#include <log_throttle/logThrottle.hpp>
#include <shared/debug_op.h>
#include <shared/mutex_op.h>
#include <shared/queue_linked_op.h>
#include <shared/validate_op.h>
#include <tv_crypto/secure_msg.h>

namespace
{
// Main-thread state.
long g_fd_limit = -1;
long g_reserve = 0;
// INT_MAX stands for no ceiling; it holds until rem_set_descriptor_reserve works one out.
int g_ceiling = INT_MAX;

// A warning a minute at most for each, of the shared clock; only the refusals wait
// out a clock set back.
using portald::common::nsOfSeconds;
using portald::common::ProcessLogThrottle;
using portald::common::ThrottleClock;
using portald::common::ThrottleReport;
constexpr int64_t kReportNs = 60'000'000'000;
ProcessLogThrottle g_refused {kReportNs};
ProcessLogThrottle g_ceiling_closed {kReportNs, nullptr, ThrottleClock::Wall};

// Two throttles count the same failures over different spans. One runs through the whole outage
// and feeds the recovery line, the other starts again with each error line, so both can give a
// correct number.
struct AcceptFailures
{
    // Since accept last worked: the recovery line tells them all.
    ProcessLogThrottle since_working {kReportNs, nullptr, ThrottleClock::Wall};
    time_t first = 0;
    time_t last = 0;
    // Since the last failure line (or the recovery line).
    ProcessLogThrottle attempts {kReportNs, nullptr, ThrottleClock::Wall};
    int error = 0;
    // True while the listening socket is out of the epoll set after a resource failure. periodic()
    // puts it back and clears the flag.
    bool paused = false;
};
AcceptFailures g_accept;
// The second in which periodic() last ran, which keeps it to one run a second however often the
// loop wakes.
time_t g_last_pass = 0;

// The descriptor and close counter this thread last logged as already gone. The pair tells a
// second closing of a reused number from a repeat of the first.
thread_local int t_logged_sock = -1;
thread_local uint64_t t_logged_counter = 0;

void acceptFailed(time_t now, int error)
{
    // The check precedes count(), so this failure is not taken for an earlier one. The start of
    // the outage is thus kept while further failures move only the end.
    if (!g_accept.since_working.holdsBack())
    {
        g_accept.first = now;
    }
    g_accept.since_working.count();
    g_accept.last = now;
    g_accept.attempts.count();
    g_accept.error = error;
}

void reportRecovery(time_t now)
{
    const ThrottleReport report = g_accept.since_working.flush(nsOfSeconds(now));
    if (report.report)
    {
        // Failures first seen at 1000 and last at 1042 are told as 42 s. The lower bound of zero
        // covers a clock set back in between.
        mwarn("Legacy TCP listener: accepting connections again; %zu attempt(s) failed over %ld s; last error: %s "
              "(%d).",
              static_cast<size_t>(report.occurrences),
              std::max<long>(0, static_cast<long>(g_accept.last - g_accept.first)), strerror(g_accept.error),
              g_accept.error);
        // The recovery line has told these failures, so the other throttle starts afresh and the
        // next error line does not count them again.
        g_accept.attempts.restart(nsOfSeconds(now));
    }
}

void peerText(int sock, char* out, size_t size)
{
    // Written first, so that each early return, and an address family other than the two below,
    // still leaves a terminated text in out.
    snprintf(out, size, "unknown");
    TV_MutexLock locked(&netbuffer_mutex);
    if (sock < 0 || sock > netbuffer_recv.max_fd || netbuffer_recv.buffers == nullptr)
    {
        return;
    }
    const struct sockaddr_storage& address = netbuffer_recv.buffers[sock].peer_address;
    if (address.ss_family == AF_INET)
    {
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(&address)->sin_addr, out,
                  static_cast<socklen_t>(size));
    }
    else if (address.ss_family == AF_INET6)
    {
        inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6*>(&address)->sin6_addr, out,
                  static_cast<socklen_t>(size));
    }
}

// False when no connection was waiting.
bool handleNewTcpConnection(time_t now)
{
    struct sockaddr_storage peer {};
    socklen_t length = PORTALD_PEER_ADDRESS_SIZE;
    const int sock = accept(portald_tcp_socket, reinterpret_cast<struct sockaddr*>(&peer), &length);
    if (sock < 0)
    {
        // errno is copied at once because the logging and epoll calls below may change it.
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
        {
            return false;
        }
        // Out of descriptors or of kernel memory: the next pass fails alike until some come back.
        if (error == ENFILE || error == EMFILE || error == ENOBUFS || error == ENOMEM)
        {
            acceptFailed(now, error);
            report_accept_failures(now);
            // A connection that cannot be accepted stays in the backlog and keeps the socket
            // readable, which could wake the loop over and over without progress. Out of the set,
            // the socket waits for periodic() to add it again in a later second.
            if (wnotify_delete(portald_notify, portald_tcp_socket, WO_READ) == 0)
            {
                g_accept.paused = true;
            }
        }
        else if (error == ECONNABORTED)
        {
            mdebug1("(1242): Couldn't accept TCP connections: %s (%d)", strerror(error), error);
        }
        else
        {
            merror("(1242): Couldn't accept TCP connections: %s (%d)", strerror(error), error);
        }
        // Others may wait behind an aborted one.
        return error == ECONNABORTED;
    }
    // This comes before the two limits below: accept itself worked, even if the connection is then
    // closed again.
    reportRecovery(now);
    // The kernel hands out the lowest free number, so one at the ceiling means the numbers below
    // it are taken. Both refusals return true, because a connection was taken off the backlog and
    // the stop's loop should look for the next.
    if (sock >= g_ceiling)
    {
        close(sock);
        g_ceiling_closed.count();
        report_ceiling_refusals(now);
        return true;
    }
    if (nb_unauthenticated_count(&netbuffer_recv) >= static_cast<uint64_t>(portald_options.unauthenticated_max))
    {
        close(sock);
        g_refused.count();
        report_refused_connections(now);
        return true;
    }
    // Both tables get their entry, and the connection is counted, before epoll can report the
    // descriptor. If adding it fails, _close_sock undoes all of this along the usual path.
    nb_open(&netbuffer_recv, sock, &peer);
    nb_open(&netbuffer_send, sock, &peer);
    rem_inc_tcp();
    mdebug1("New TCP connection [%d]", sock);
    if (wnotify_add(portald_notify, sock, WO_READ) < 0)
    {
        merror("wnotify_add(%d, %d): %s (%d)", portald_notify->fd, sock, strerror(errno), errno);
        _close_sock(&portald_keys, sock);
    }
    return true;
}

void handleIncoming(int sock)
{
    const int received = nb_recv(&netbuffer_recv, sock);
    if (received == -1)
    {
        const int error = errno;
        if (error == EAGAIN || error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT)
        {
            mdebug1("TCP peer [%d]: %s (%d)", sock, strerror(error), error);
        }
        else
        {
            merror("TCP peer [%d]: %s (%d)", sock, strerror(error), error);
        }
        mdebug1("handle incoming close socket [%d].", sock);
        _close_sock(&portald_keys, sock);
    }
    else if (received == 0)
    {
        mdebug1("handle incoming close socket [%d].", sock);
        _close_sock(&portald_keys, sock);
    }
    else if (received == -2)
    {
        char address[64];
        // The address must be fetched before the close, which gives up the descriptor and its
        // entry in the table.
        peerText(sock, address, sizeof address);
        rem_log_rejected_frame(REM_REJECT_TOO_BIG, "Too big message size from '%s', socket %d.", address, sock);
        _close_sock(&portald_keys, sock);
    }
    else
    {
        rem_add_recv(static_cast<uint64_t>(received));
    }
}

void handleOutgoing(int sock)
{
    const int sent = nb_send(&netbuffer_send, sock);
    if (sent == -1)
    {
        const int error = errno;
        mdebug1("TCP peer [%d]: %s (%d)", sock, strerror(error), error);
        // EAGAIN only means that the kernel's send buffer is full, so the connection stays open
        // for a later attempt. Other errors end it.
        if (error != EAGAIN)
        {
            mdebug1("handle outgoing close socket [%d].", sock);
            _close_sock(&portald_keys, sock);
        }
        return;
    }
    rem_add_send(static_cast<uint64_t>(sent));
}

// False when no datagram was read.
bool receiveDatagram(int flags)
{
    // One byte more than recvfrom may fill, so even a datagram of the full size is followed by a
    // NUL. A longer datagram is cut to PORTALD_MAX_FRAME.
    std::vector<char> buffer(PORTALD_MAX_FRAME + 1, '\0');
    struct sockaddr_storage peer {};
    socklen_t length = PORTALD_PEER_ADDRESS_SIZE;
    const ssize_t received = recvfrom(portald_udp_socket, buffer.data(), PORTALD_MAX_FRAME, flags,
                                      reinterpret_cast<struct sockaddr*>(&peer), &length);
    if (received > 0)
    {
        // The -1 marks a frame without a connection. The push result is not looked at: the bytes
        // were received and are counted even if the sink discards the frame.
        rem_frame_push(buffer.data(), static_cast<size_t>(received), &peer, -1);
        rem_add_recv(static_cast<uint64_t>(received));
    }
    // An empty datagram pushes nothing but still returns true, so it does not end the stop's read
    // while others wait behind it.
    return received >= 0;
}

void reapUnauthenticated(time_t now)
{
    size_t count = 0;
    // The cutoff is inclusive: at 1000 with a timeout of 30, peers opened at 970 or earlier are
    // returned. The result is a separate array, so closing peers does not disturb the walk, and it
    // is freed here.
    int* peers = nb_collect_unauthenticated(&netbuffer_recv, now - portald_options.unauthenticated_timeout, &count);
    for (size_t i = 0; i < count; ++i)
    {
        mdebug1("TCP peer [%d] sent no authenticated message within %d seconds. Closing.", peers[i],
                portald_options.unauthenticated_timeout);
        _close_sock(&portald_keys, peers[i]);
    }
    free(peers);
}

void periodic(time_t now)
{
    // The reports also run without a new refusal, so that counts held back by the throttle come
    // out after a burst has ended.
    report_refused_connections(now);
    report_ceiling_refusals(now);
    report_accept_failures(now);
    if (g_accept.paused)
    {
        // EEXIST means the socket is already in the set, which is the state wanted. On another
        // error paused stays true, the failure is counted, and the next run tries again.
        if (wnotify_add(portald_notify, portald_tcp_socket, WO_READ) == 0 || errno == EEXIST)
        {
            g_accept.paused = false;
        }
        else
        {
            acceptFailed(now, errno);
        }
    }
    reapUnauthenticated(now);
}

// A stop is asked by the shutdown thread and carried out by the main thread between passes.
std::mutex g_stop_mutex;
std::condition_variable g_stop_done;
// Atomic because the loop reads it between passes without the mutex. g_looping and g_finished are
// written under g_stop_mutex, which is what the stopping thread waits with.
std::atomic<bool> g_stop_asked {false};
bool g_looping = false;
bool g_finished = false;
// Wakes the main thread's wait for the stop.
int g_wake = -1;
// Connections, or datagrams, a stop takes at most: what a backlog or a receive buffer holds,
// not a flood that goes on.
constexpr int kStopTakesAtMost = 4096;
} // namespace

void rem_set_descriptor_reserve(long limit)
{
    g_fd_limit = limit;
    if (limit < 0)
    {
        g_ceiling = INT_MAX;
        mwarn("The file descriptor limit could not be determined: no descriptor reserve is kept.");
        return;
    }
    long parallel = getDefine_Int_default("portald", "max_parallel_connections", 0, 65536, 0);
    if (parallel == 0)
    {
        parallel = portald_default_parallel_connections(limit);
    }
    // With 256 parallel connections the reserve is 2 * 256 + 256 = 768, so a limit of 65536 gives
    // a ceiling of 64768. Half the limit bounds it: at a limit of 1024 both reserve and ceiling
    // are 512.
    g_reserve = std::min(2 * parallel + 256, limit / 2);
    // The bound keeps the value within an int and one below INT_MAX, which stands for no ceiling.
    g_ceiling = static_cast<int>(std::min<long>(limit - g_reserve, 2147483646L));
    set_rids_fd_limit(g_ceiling);
    minfo("File descriptor limit: %ld. Reserve: %ld. Legacy TCP connections and message counter files are not kept "
          "open from descriptor %d on.",
          limit, g_reserve, g_ceiling);
}

int TEST_rem_accept_ceiling(void)
{
    return g_ceiling;
}

void rem_check_unauthenticated_cap(void)
{
    // With a limit of 1024, a maximum of 512 passes quietly and 513 warns. The setting itself is
    // left as it is.
    if (portald_options.rlimit_nofile / 2 < portald_options.unauthenticated_max)
    {
        mwarn("portald.unauthenticated_max (%d) is above half the file descriptor limit (%lu): connections that never "
              "authenticate could take the descriptors registered agents need. Raise the limit the daemon is started "
              "with, or lower portald.unauthenticated_max.",
              portald_options.unauthenticated_max, static_cast<unsigned long>(portald_options.rlimit_nofile));
    }
}

// A thread with no current frame closes the descriptor. A worker handling a frame only shuts it
// down: the main thread then reads end of file and comes back here to close it. This keeps the
// number from being reused while the worker still refers to it.
int _close_sock(agent_keystore_t* keys, int sock)
{
    const rem_msg_t* current = rem_current_message();
    if (current == nullptr)
    {
        // The key table lets go of the socket before the descriptor is closed, since the kernel
        // may give the number to a new peer right after. The key lock is released before the
        // buffer tables are touched, so the two locks are not nested here.
        keys_lock_read();
        const int result = TV_DeleteSocket(keys, sock);
        keys_unlock();
        // The connection count falls only when the call reports a close, so a second call for the
        // same descriptor need not lower it twice.
        if (nb_close_socket(&netbuffer_recv, &netbuffer_send, sock))
        {
            rem_dec_tcp();
        }
        mdebug1("TCP peer disconnected [%d]", sock);
        return result;
    }
    // The connection this frame knew is gone and the number may belong to another peer, so neither
    // the key table nor the socket is touched.
    if (rem_socket_closed_since(sock))
    {
        const uint64_t counter = rem_getCounter(sock);
        if (t_logged_sock != sock || t_logged_counter != counter)
        {
            mdebug2("TCP peer [%d] was already disconnected.", sock);
            t_logged_sock = sock;
            t_logged_counter = counter;
        }
        return 0;
    }
    keys_lock_read();
    const int result = TV_DeleteSocket(keys, sock);
    keys_unlock();
    if (nb_shutdown_socket(&netbuffer_recv, sock))
    {
        mdebug1("TCP peer [%d] is being disconnected.", sock);
    }
    return result;
}

void report_refused_connections(time_t now)
{
    // flush() decides whether a line is due and hands back the count to print. It is called at
    // each refusal and once a second from periodic(), and the throttle keeps the two from doubling
    // the lines.
    const ThrottleReport report = g_refused.flush(nsOfSeconds(now));
    if (report.report)
    {
        mwarn("Refused %zu legacy TCP connection(s): %d connections are already waiting to authenticate "
              "(portald.unauthenticated_max).",
              static_cast<size_t>(report.occurrences), portald_options.unauthenticated_max);
    }
}

void report_ceiling_refusals(time_t now)
{
    const ThrottleReport report = g_ceiling_closed.flush(nsOfSeconds(now));
    if (report.report)
    {
        mwarn("Closed %zu legacy TCP connection(s) at accept: the descriptor reserve was reached (limit %ld, reserve "
              "%ld).",
              static_cast<size_t>(report.occurrences), g_fd_limit, g_reserve);
    }
}

void report_accept_failures(time_t now)
{
    const ThrottleReport report = g_accept.attempts.flush(nsOfSeconds(now));
    if (report.report)
    {
        merror("Legacy TCP listener: %zu failed attempt(s) to accept connections since the last report; last error: "
               "%s (%d). The listener is retried once a second.",
               static_cast<size_t>(report.occurrences), strerror(g_accept.error), g_accept.error);
    }
}

void rem_listener_pass(int timeout_ms)
{
    const bool tcp = (portald_remote.protocol & REMOTE_TCP) != 0 && portald_tcp_socket >= 0;
    // Without TCP there is no periodic work, so the wait has no time limit and ends with a
    // datagram or the stop's wake-up.
    const int ready = wnotify_wait(portald_notify, tcp ? timeout_ms : -1);
    const time_t now = rem_now();
    // Testing for a different second, not a later one, keeps the periodic work going when the
    // clock is set back.
    if (tcp && now != g_last_pass)
    {
        g_last_pass = now;
        periodic(now);
    }
    if (ready < 0)
    {
        if (errno != EINTR)
        {
            merror("Waiting for connection: %s (%d)", strerror(errno), errno);
            // An error that persists would make the wait return at once each time; the pause keeps
            // the loop from spinning and flooding the log.
            sleep(1);
        }
        return;
    }
    for (int i = 0; i < ready; ++i)
    {
        const struct epoll_event& event = portald_notify->events[i];
        const int fd = event.data.fd;
        if (fd < 1)
        {
            merror("Unexpected file descriptor: %d, %s (%d)", fd, strerror(errno), errno);
        }
        else if (fd == g_wake)
        {
            // Reading resets the eventfd's counter, so it is no longer reported as readable. The
            // stop itself is carried by g_stop_asked, which HandleSecure checks after the pass.
            uint64_t asked = 0;
            (void)!read(g_wake, &asked, sizeof asked);
        }
        else if (tcp && fd == portald_tcp_socket)
        {
            handleNewTcpConnection(now);
        }
        else if (fd == portald_udp_socket && (portald_remote.protocol & REMOTE_UDP) != 0)
        {
            receiveDatagram(0);
        }
        else if (tcp && (event.events & EPOLLIN) != 0)
        {
            // An event with both bits set is only read in this pass. The read may close the
            // descriptor, so no write may follow it on the same event.
            handleIncoming(fd);
        }
        else if (tcp && (event.events & EPOLLOUT) != 0)
        {
            handleOutgoing(fd);
        }
    }
}

void rem_listener_finish(void)
{
    const time_t now = rem_now();
    if ((portald_remote.protocol & REMOTE_TCP) != 0 && portald_tcp_socket >= 0)
    {
        // Connections still in the backlog may hold lines their hosts acknowledged.
        fcntl(portald_tcp_socket, F_SETFL, fcntl(portald_tcp_socket, F_GETFL) | O_NONBLOCK);
        // The socket was made non-blocking just above, so an empty backlog ends the loop with
        // EAGAIN; a blocking accept would hold up the stop. The usual limits on new connections
        // still apply.
        for (int i = 0; i < kStopTakesAtMost && handleNewTcpConnection(now); ++i)
        {
        }
        shutdown(portald_tcp_socket, SHUT_RDWR);
        size_t count = 0;
        int* peers = nb_collect_open(&netbuffer_recv, &count);
        for (size_t i = 0; i < count; ++i)
        {
            // Shut both ways, a connection still yields what its host acknowledged, and the host
            // resets it on anything sent later: no line is taken that is not read here.
            shutdown(peers[i], SHUT_RDWR);
            int received = 0;
            // nb_recv is called until it returns 0 or an error, since one call need not take all
            // that the kernel holds. The descriptors are not closed here.
            while ((received = nb_recv(&netbuffer_recv, peers[i])) > 0)
            {
                rem_add_recv(static_cast<uint64_t>(received));
            }
        }
        free(peers);
    }
    if ((portald_remote.protocol & REMOTE_UDP) != 0 && portald_udp_socket >= 0)
    {
        // MSG_DONTWAIT makes an empty receive buffer end the loop instead of waiting for another
        // datagram.
        for (int i = 0; i < kStopTakesAtMost && receiveDatagram(MSG_DONTWAIT); ++i)
        {
        }
    }
}

void rem_listener_stop(int64_t wait_ms)
{
    std::unique_lock lock(g_stop_mutex);
    // Set under the mutex that HandleSecure holds while it decides g_looping. Either that decision
    // sees the stop and the loop does not start, or g_looping is already true here and the wait
    // below applies.
    g_stop_asked.store(true);
    if (!g_looping)
    {
        return;
    }
    if (g_wake >= 0)
    {
        const uint64_t one = 1;
        (void)!write(g_wake, &one, sizeof one);
    }
    // The wait gives up the mutex, which the main thread needs to set g_finished. The predicate
    // covers a finish that came before the wait as well as spurious wake-ups, and a negative
    // wait_ms counts as zero.
    g_stop_done.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(wait_ms, 0)), [] { return g_finished; });
}

void HandleSecure(void)
{
    {
        const std::lock_guard lock(g_stop_mutex);
        // If the eventfd cannot be made or added, g_wake stays -1 and the loop goes on without it;
        // a stop is then noticed when a wait ends for another reason.
        g_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (g_wake >= 0 && wnotify_add(portald_notify, g_wake, WO_READ) < 0)
        {
            close(g_wake);
            g_wake = -1;
        }
        g_looping = !g_stop_asked.load();
    }
    if (g_looping)
    {
        while (!g_stop_asked.load())
        {
            // The limit of one second lets the periodic work run on an idle TCP listener.
            rem_listener_pass(1000);
        }
        rem_listener_finish();
        {
            // g_finished is set only after the last read is over, so a stopping thread that sees
            // it knows that no more frames come from here.
            const std::lock_guard lock(g_stop_mutex);
            g_finished = true;
        }
        g_stop_done.notify_all();
    }
    // The shutdown thread ends the process.
    for (;;)
    {
        // pause() returns after a handled signal, hence the loop around it; the function must not
        // return.
        pause();
    }
}

namespace
{
// A frame of an agent the key table does not know wakes the key reloader early.
std::mutex g_reload_mutex;
std::condition_variable g_reload_wake;
bool g_reload_asked = false;
std::atomic<time_t> g_last_reload_ask {0};
} // namespace

void rem_request_key_reload(void)
{
    // Unknown ids cost anyone nothing to send: one look at the file a second at most.
    const time_t now = rem_now();
    time_t last = g_last_reload_ask.load();
    // With a last request at 100, another at 100 is dropped and one at 101 goes through; a clock
    // set back also lets it through. When several threads read the same old value, the exchange
    // succeeds for one and the others return.
    if ((last != 0 && now >= last && now - last < 1) || !g_last_reload_ask.compare_exchange_strong(last, now))
    {
        return;
    }
    {
        // Setting the flag under the mutex keeps the request from falling between the reloader's
        // check of it and its going to sleep.
        const std::lock_guard lock(g_reload_mutex);
        g_reload_asked = true;
    }
    g_reload_wake.notify_one();
}

void* rem_keyupdate_main(void*)
{
    mdebug1("Key reloader thread started.");
    for (;;)
    {
        mdebug2("Checking for keys file changes.");
        // The check runs without g_reload_mutex, so threads asking for a reload do not wait for
        // the file. A request made meanwhile leaves the flag set, and the wait below returns at
        // once.
        if (check_keyupdate() == 1)
        {
            rem_inc_keys_reload();
        }
        std::unique_lock lock(g_reload_mutex);
        g_reload_wake.wait_for(lock, std::chrono::seconds(portald_options.keyupdate_interval),
                               [] { return g_reload_asked; });
        g_reload_asked = false;
    }
    return nullptr;
}

void* close_fp_main(void* table)
{
    auto* keys = static_cast<agent_keystore_t*>(table);
    mdebug1("Rids closer thread started.");
    for (;;)
    {
        sleep(static_cast<unsigned int>(portald_remote.rids_closing_time));
        // The write lock is held for the whole sweep, which keeps out the users of the key table
        // while entries leave the queue and their files close.
        keys_lock_write();
        for (;;)
        {
            linked_queue* queue = keys->open_counter_files;
            mdebug2("Opened rids queue size: %d", queue != nullptr ? static_cast<int>(queue->elements) : 0);
            if (queue == nullptr || queue->first == nullptr)
            {
                break;
            }
            auto* entry = static_cast<agent_keyentry_t*>(queue->first->data);
            mdebug2("Checking rids_node of agent %s.", entry->id);
            // The sweep stops at the first entry still in use, which relies on the queue having
            // the oldest at its head. With a closing time of 300 at 1000, an entry stored at 700
            // stays and one at 699 is closed.
            if (entry->counter_stored_at >= time(nullptr) - portald_remote.rids_closing_time)
            {
                break;
            }
            linked_queue_pop_ex(queue);
            // The entry's own lock is taken anew in each round and released at the end of it, so
            // one entry at a time is held.
            TV_MutexLock locked(&entry->lock);
            mdebug2("Pop rids_node of agent %s.", entry->id);
            if (entry->counter_file != nullptr)
            {
                mdebug2("Closing rids for agent %s.", entry->id);
                fclose(entry->counter_file);
                entry->counter_file = nullptr;
            }
            // These resets match the pop: the entry no longer has a node in the queue, and a
            // pointer left behind would refer to one already taken out.
            entry->counter_stored_at = 0;
            entry->counter_file_node = nullptr;
        }
        keys_unlock();
    }
    return nullptr;
}
