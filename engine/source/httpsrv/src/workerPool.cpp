// The worker pool of the engine's servers: base workers, extra ones while work waits
// that end when idle, and a base size fitted to the CPU limit.
#include "workerPool.hpp"

#include <algorithm>

#include <base/cpuCount.hpp>

namespace httpsrv
{
// The lock keeps new workers waiting at the top of run until all base workers are listed. A max
// below base is raised to it: base 4 with max 2 gives 4.
WorkerPool::WorkerPool(size_t base, size_t max, std::chrono::milliseconds idle)
    : m_base(base)
    , m_max(std::max(base, max))
    , m_idle(idle)
{
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_base; ++i)
    {
        spawn(false);
    }
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

void WorkerPool::spawn(bool extra)
{
    m_threads.emplace_back([this, extra] { run(extra); });
    ++m_live;
}

void WorkerPool::enqueue(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        reapFinished();
        m_jobs.push_back(std::move(fn));
        // Idle workers are weighed against the whole queue, since one already notified counts as
        // idle until it wakes: with 2 idle and 3 queued, an extra one starts.
        if (m_idleWorkers < m_jobs.size() && m_live < m_max && !m_shutdown)
        {
            spawn(true);
        }
    }
    m_wake.notify_one();
}

void WorkerPool::shutdown()
{
    std::list<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
        // Taken out under the lock but joined without it, because workers need the lock to finish.
        // A second call finds the list empty.
        threads.swap(m_threads);
        m_finished.clear();
    }
    m_wake.notify_all();
    for (auto& thread : threads)
    {
        thread.join();
    }
}

size_t WorkerPool::threadCount() const
{
    std::lock_guard lock(m_mutex);
    return m_live;
}

void WorkerPool::reapFinished()
{
    for (const auto id : m_finished)
    {
        auto found = std::find_if(m_threads.begin(), m_threads.end(), [id](const auto& t) { return t.get_id() == id; });
        if (found != m_threads.end())
        {
            // The worker recorded its id under the lock now held here, so it has only to return
            // and the join is short.
            found->join();
            m_threads.erase(found);
        }
    }
    m_finished.clear();
}

void WorkerPool::run(bool extra)
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        ++m_idleWorkers;
        const auto ready = [this] { return !m_jobs.empty() || m_shutdown; };
        bool woke = true;
        if (extra)
        {
            woke = m_wake.wait_for(lock, m_idle, ready);
        }
        else
        {
            m_wake.wait(lock, ready);
        }
        --m_idleWorkers;

        if (!woke || m_jobs.empty())
        {
            // Idle timeout of an extra worker, or shutdown with nothing left to run.
            --m_live;
            if (!m_shutdown)
            {
                m_finished.push_back(std::this_thread::get_id());
            }
            return;
        }

        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

size_t basePoolSize()
{
    const auto cpus = static_cast<long>(base::process::availableCpus());
    // Signed arithmetic, so that a count of 0 cannot wrap: 1 CPU gives 2, 8 give 7 and 64 give 16.
    return static_cast<size_t>(std::clamp(cpus - 1, 2L, 16L));
}
} // namespace httpsrv
