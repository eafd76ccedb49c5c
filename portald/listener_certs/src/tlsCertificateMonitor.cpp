// The monitor thread the HTTPS server runs per start: the daily certificate
// status job and the minute CA refresh, both stoppable at once.
#include "portald/listener_certs/tlsCertificateMonitor.hpp"

#include <optional>
#include <system_error>

namespace portald::http
{

// One worker thread sleeps until the nearer of two deadlines, runs the job that is due without
// holding a lock, and plans the next run from the moment it woke. m_lifecycleMutex serialises
// start() and stop(), m_stopMutex guards the stop flag, and m_stateMutex guards the last status,
// which snapshot() copies. The destructor has to stop the worker because destroying a joinable
// std::thread ends the process.
TlsCertificateMonitor::~TlsCertificateMonitor()
{
    stop();
}

void TlsCertificateMonitor::start(Interval checkInterval,
                                  std::function<TlsCertificateSnapshot()> statusJob,
                                  Interval refreshInterval,
                                  std::function<void()> refreshJob)
{
    const std::lock_guard lifecycle(m_lifecycleMutex);
    if (m_worker.joinable() || checkInterval <= Interval::zero() || !statusJob)
    {
        return;
    }
    // A refresh no more frequent than the status check is switched off, leaving only the status
    // job.
    if (refreshInterval <= Interval::zero() || refreshInterval >= checkInterval)
    {
        refreshJob = nullptr;
    }
    {
        const std::lock_guard lock(m_stopMutex);
        // Without this reset a monitor started again after stop() would leave run() at its first
        // wait.
        m_stopping = false;
    }
    m_worker = std::thread(&TlsCertificateMonitor::run, this, checkInterval, std::move(statusJob), refreshInterval,
                           std::move(refreshJob));
}

void TlsCertificateMonitor::run(Interval checkInterval,
                                std::function<TlsCertificateSnapshot()> statusJob,
                                Interval refreshInterval,
                                std::function<void()> refreshJob)
{
    using Clock = std::chrono::steady_clock;
    // The first check comes one full interval after start; until then snapshot() returns the
    // initial status.
    Clock::time_point nextStatus = Clock::now() + checkInterval;
    std::optional<Clock::time_point> nextRefresh;
    if (refreshJob)
    {
        nextRefresh = Clock::now() + refreshInterval;
    }

    std::unique_lock lock(m_stopMutex);
    while (true)
    {
        const Clock::time_point deadline = nextRefresh && *nextRefresh < nextStatus ? *nextRefresh : nextStatus;
        if (m_wake.wait_until(lock, deadline, [this] { return m_stopping; }))
        {
            return;
        }
        // Released so that stop() can set its flag during a long job; its join still waits for
        // that job to finish.
        lock.unlock();

        const Clock::time_point now = Clock::now();
        const bool statusDue = now >= nextStatus;
        try
        {
            if (statusDue)
            {
                record(statusJob());
            }
            else if (refreshJob)
            {
                refreshJob();
            }
        }
        catch (...)
        {
            // A failed run loses only itself; the schedule goes on.
        }
        if (statusDue)
        {
            nextStatus = now + checkInterval;
        }
        // A status run also restarts the refresh interval, so a refresh due at the same moment is
        // put off rather than run right after.
        if (refreshJob)
        {
            nextRefresh = now + refreshInterval;
        }

        lock.lock();
    }
}

void TlsCertificateMonitor::record(TlsCertificateSnapshot status)
{
    const std::lock_guard lock(m_stateMutex);
    // Only checks that returned are counted; a job that throws never reaches this point.
    status.checkNumber = ++m_checks;
    m_last = std::move(status);
}

TlsCertificateSnapshot TlsCertificateMonitor::snapshot() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_last;
}

void TlsCertificateMonitor::stop()
{
    const std::lock_guard lifecycle(m_lifecycleMutex);
    {
        const std::lock_guard lock(m_stopMutex);
        // Set under the mutex, so the change cannot slip in between the worker's test of the flag
        // and its sleep, which would lose the wake-up.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
    {
        try
        {
            m_worker.join();
        }
        catch (const std::system_error&)
        {
            // Joining from the worker itself; nothing better to do at stop.
        }
    }
}

} // namespace portald::http
