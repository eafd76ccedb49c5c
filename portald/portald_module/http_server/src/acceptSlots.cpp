// The accept slots and the watch that restarts the ones the library dropped after
// a failed accept; the listener's traits install them in place of the library's limiter.
#include "acceptSlots.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "serverLog.hpp"

namespace portald::http
{
namespace asio = restinio::asio_ns;

struct AcceptSlots::Watch : std::enable_shared_from_this<Watch>
{
    explicit Watch(asio::io_context& io)
        : timer(io)
    {
    }

    // Every member below is used under the mutex; the library's accept calls never come back inline.
    std::mutex mutex;
    Acceptor* acceptor {nullptr}; // none once the slots are gone
    int listener {-1};
    ino_t listenerInode {0};
    asio::steady_timer timer;
    std::size_t accepts {0};
    std::size_t connections {0};
    std::size_t maxConnections {0};
    // Slots held back by the connection limit.
    std::vector<std::size_t> held;
    // Slots whose accept was started and has not come back (or failed, which nothing tells).
    std::vector<bool> waiting;
    std::uint64_t cameBack {0};
    std::uint64_t cameBackAtLastLook {0};
    bool readableAtLastLook {false};

    void arm()
    {
        timer.expires_after(kPause);
        timer.async_wait(
            [weak = weak_from_this()](const asio::error_code& ec)
            {
                if (auto watch = weak.lock(); watch && !ec)
                {
                    watch->look();
                }
            });
    }

    void look()
    {
        std::lock_guard lock(mutex);
        struct stat now {};
        // Once the listener is closed its number may name another file: the watch ends with it.
        if (acceptor == nullptr || ::fstat(listener, &now) != 0 || now.st_ino != listenerInode)
        {
            return;
        }
        pollfd listen {listener, POLLIN, 0};
        const bool readable = ::poll(&listen, 1, 0) == 1 && (listen.revents & POLLIN) != 0;
        if (readable && readableAtLastLook && cameBack == cameBackAtLastLook)
        {
            tryAgain();
        }
        readableAtLastLook = readable;
        cameBackAtLastLook = cameBack;
        arm();
    }

    // Connections wait and no accept came back for a pause: the waiting slots' accepts failed.
    void tryAgain()
    {
        std::size_t stalled = 0;
        for (std::size_t index = 0; index < waiting.size(); ++index)
        {
            if (waiting[index])
            {
                ++stalled;
                acceptor->call_accept_now(index);
            }
        }
        if (stalled == 0)
        {
            return;
        }
        static common::ProcessLogThrottle throttle;
        throttle.count(stalled - 1);
        // Whether a descriptor is left tells the likely cause.
        const int probe = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
        const int error = probe < 0 ? errno : 0;
        if (probe >= 0)
        {
            ::close(probe);
        }
        warnThrottled(throttle, KELTO_LOG_SITE, "%llu accept(s) failed %s (now: '%s'); tried again after a pause.",
                      error != 0 ? std::strerror(error) : "descriptors are back");
    }
};

std::shared_ptr<AcceptSlots::Watch>& AcceptSlots::nextWatch()
{
    // From the socket supplier to the slots of the same listener, made on the same thread.
    static thread_local std::shared_ptr<AcceptSlots::Watch> next;
    return next;
}

std::shared_ptr<AcceptSlots::Watch> AcceptSlots::prepareWatch(asio::io_context& io)
{
    nextWatch() = std::make_shared<Watch>(io);
    return nextWatch();
}

void AcceptSlots::listening(Watch& watch, int listener)
{
    std::lock_guard lock(watch.mutex);
    struct stat bound {};
    if (::fstat(listener, &bound) != 0)
    {
        return;
    }
    watch.listener = listener;
    watch.listenerInode = bound.st_ino;
    watch.arm();
}

AcceptSlots::AcceptSlots(restinio::not_null_pointer_t<Acceptor> acceptor,
                         restinio::connection_count_limits::max_parallel_connections_t maxConnections,
                         restinio::connection_count_limits::max_active_accepts_t accepts)
    : m_watch(std::move(nextWatch()))
{
    if (!m_watch)
    {
        throw restinio::exception_t {"accept slots are not prepared"};
    }
    m_watch->acceptor = acceptor;
    m_watch->maxConnections = maxConnections.value();
    m_watch->held.reserve(accepts.value());
    m_watch->waiting.assign(accepts.value(), false);
}

AcceptSlots::~AcceptSlots()
{
    std::lock_guard lock(m_watch->mutex);
    m_watch->acceptor = nullptr;
    asio::error_code ignored;
    m_watch->timer.cancel(ignored);
}

void AcceptSlots::increment_parallel_connections() noexcept
{
    std::lock_guard lock(m_watch->mutex);
    --m_watch->accepts;
    ++m_watch->connections;
}

void AcceptSlots::decrement_parallel_connections() noexcept
{
    std::lock_guard lock(m_watch->mutex);
    auto& watch = *m_watch;
    --watch.connections;
    if (watch.accepts + watch.connections < watch.maxConnections && !watch.held.empty())
    {
        const std::size_t index = watch.held.back();
        watch.held.pop_back();
        watch.acceptor->schedule_next_accept_attempt(index);
    }
}

void AcceptSlots::accept_next(std::size_t index) noexcept
{
    std::lock_guard lock(m_watch->mutex);
    auto& watch = *m_watch;
    ++watch.cameBack;
    if (watch.accepts + watch.connections < watch.maxConnections)
    {
        ++watch.accepts;
        watch.waiting[index] = true;
        watch.acceptor->call_accept_now(index);
    }
    else
    {
        watch.waiting[index] = false;
        watch.held.push_back(index);
    }
}

} // namespace portald::http
