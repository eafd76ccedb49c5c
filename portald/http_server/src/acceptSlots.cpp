// The accept slots and the watch that restarts the ones the library dropped after
// a failed accept; the listener's traits install them in place of the library's limiter.
#include "acceptSlots.hpp"

#include <fcntl.h>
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

// The library's handler of a failed accept says nothing, so a slot cannot tell a failed
// accept from one that is late because every I/O thread is busy; starting a late one again
// puts two accepts into one socket. What can be told: each outstanding accept's handler
// holds a reference to the library's acceptor, so fewer references than waiting slots
// means some accepts failed. Which ones is then found by cancelling every outstanding
// accept and waiting until no handler is left; only then is every slot started again.
struct AcceptSlots::Watch : std::enable_shared_from_this<Watch>
{
    Watch(asio::io_context& io, AcceptorReach reach)
        : reach(reach)
        , timer(io)
    {
    }

    const AcceptorReach reach;

    // Every member below is used under the mutex; the library's accept calls never come back inline.
    std::mutex mutex;
    Acceptor* acceptor {nullptr}; // none once the slots are gone
    asio::ip::tcp::acceptor* socket {nullptr};
    int listener {-1};
    ino_t listenerInode {0};
    asio::steady_timer timer;
    std::size_t accepts {0};
    std::size_t connections {0};
    std::size_t maxConnections {0};
    // Slots held back by the connection limit.
    std::vector<std::size_t> held;
    // Slots whose accept was started and whose handler has not come back.
    std::vector<bool> waiting;
    std::size_t waitingCount {0};
    // Slots the library was asked to start again later, each such request holding a reference.
    std::vector<bool> scheduled;
    std::size_t scheduledCount {0};
    // While the outstanding accepts are cancelled: slots that came back wait here.
    bool resyncing {false};
    bool cancelled {false};
    std::vector<std::size_t> parked;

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

    // The handlers of accepts the library has outstanding: its references less the server's
    // own and those of the posted retries. Never fewer than there are, at times more.
    std::size_t handlersAlive() const
    {
        const auto references = static_cast<std::size_t>(reach.references(*acceptor));
        const std::size_t others = 1 + scheduledCount;
        return references > others ? references - others : 0;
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
        if (resyncing)
        {
            if (cancelled && handlersAlive() == 0)
            {
                restartAll();
            }
        }
        else if (const std::size_t alive = handlersAlive(); alive < waitingCount)
        {
            cancelOutstanding(waitingCount - alive);
        }
        arm();
    }

    void cancelOutstanding(std::size_t failed)
    {
        resyncing = true;
        cancelled = false;
        // On the executor that opens and closes the listener, so the cancel never meets a close.
        reach.postOpenClose(*acceptor,
                            [weak = weak_from_this()]
                            {
                                auto watch = weak.lock();
                                if (!watch)
                                {
                                    return;
                                }
                                std::lock_guard lock(watch->mutex);
                                if (watch->acceptor != nullptr && watch->socket->is_open())
                                {
                                    asio::error_code ignored;
                                    watch->socket->cancel(ignored);
                                }
                                watch->cancelled = true;
                            });
        static common::ProcessLogThrottle throttle;
        throttle.count(failed - 1);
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

    // No handler is left: every waiting slot's accept is gone, failed or cancelled.
    void restartAll()
    {
        resyncing = false;
        for (std::size_t index = 0; index < waiting.size(); ++index)
        {
            if (waiting[index])
            {
                waiting[index] = false;
                --waitingCount;
                --accepts;
                startOrHold(index);
            }
        }
        for (const std::size_t index : parked)
        {
            startOrHold(index);
        }
        parked.clear();
    }

    // The library starts accepts from any I/O thread, also while the listener closes on its own
    // executor: a close between the check of the socket and its operation leaves the operation on
    // reactor state that is gone. Started there, an accept never meets a close, nor follows one.
    // The job's reference to the acceptor stands for the accept's handler until that is made.
    void acceptOnOpenClose(std::size_t index)
    {
        reach.postOpenClose(*acceptor,
                            [weak = weak_from_this(), index]
                            {
                                auto watch = weak.lock();
                                if (!watch)
                                {
                                    return;
                                }
                                std::lock_guard lock(watch->mutex);
                                if (watch->acceptor != nullptr && (watch->socket == nullptr || watch->socket->is_open()))
                                {
                                    watch->acceptor->call_accept_now(index);
                                }
                            });
    }

    void startOrHold(std::size_t index)
    {
        if (accepts + connections < maxConnections)
        {
            ++accepts;
            waiting[index] = true;
            ++waitingCount;
            if (Seam* seam = s_seam.load(std::memory_order_acquire))
            {
                seam->started(index);
            }
            acceptOnOpenClose(index);
        }
        else
        {
            held.push_back(index);
        }
    }
};

std::atomic<AcceptSlots::Seam*> AcceptSlots::s_seam {nullptr};

void AcceptSlots::setSeam(Seam* seam) noexcept
{
    s_seam.store(seam, std::memory_order_release);
}

std::shared_ptr<AcceptSlots::Watch>& AcceptSlots::nextWatch()
{
    // From the socket supplier to the slots of the same listener, made on the same thread.
    static thread_local std::shared_ptr<AcceptSlots::Watch> next;
    return next;
}

std::shared_ptr<AcceptSlots::Watch> AcceptSlots::prepareWatch(asio::io_context& io, AcceptorReach reach)
{
    nextWatch() = std::make_shared<Watch>(io, reach);
    return nextWatch();
}

void AcceptSlots::listening(Watch& watch, asio::ip::tcp::acceptor& listener)
{
    std::lock_guard lock(watch.mutex);
    struct stat bound {};
    if (::fstat(listener.native_handle(), &bound) != 0)
    {
        return;
    }
    watch.socket = &listener;
    watch.listener = listener.native_handle();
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
    m_watch->scheduled.assign(accepts.value(), false);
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
        watch.scheduled[index] = true;
        ++watch.scheduledCount;
        watch.acceptor->schedule_next_accept_attempt(index);
    }
}

void AcceptSlots::accept_next(std::size_t index) noexcept
{
    if (Seam* seam = s_seam.load(std::memory_order_acquire))
    {
        seam->comingBack(index);
    }
    std::lock_guard lock(m_watch->mutex);
    auto& watch = *m_watch;
    if (watch.scheduled[index])
    {
        watch.scheduled[index] = false;
        --watch.scheduledCount;
    }
    if (watch.waiting[index])
    {
        watch.waiting[index] = false;
        --watch.waitingCount;
    }
    if (watch.resyncing)
    {
        watch.parked.push_back(index);
        return;
    }
    watch.startOrHold(index);
}

} // namespace portald::http
