// A fixed FIFO thread pool; draining runs the queued jobs so that every parked
// request still gets its answer at stop.
#include "postProcessPool.hpp"

#include <utility>

namespace portald::downstream
{

// When a thread cannot be started, the ones already running are joined before the exception goes
// on. The destructor does not run for an object whose constructor threw, and destroying a joinable
// std::thread ends the process.
PostProcessPool::PostProcessPool(std::size_t threads)
{
    const std::size_t count = threads == 0 ? 1 : threads;
    m_threads.reserve(count);
    try
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            m_threads.emplace_back([this] { work(); });
        }
    }
    catch (...)
    {
        drain();
        throw;
    }
}

PostProcessPool::~PostProcessPool()
{
    drain();
}

bool PostProcessPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_draining)
        {
            return false;
        }
        m_jobs.push_back(std::move(job));
    }
    m_wakeup.notify_one();
    return true;
}

void PostProcessPool::drain()
{
    {
        // The flag is set under the same mutex the workers wait with, so none can check it, miss
        // the change and then sleep through notify_all().
        std::lock_guard lock(m_mutex);
        m_draining = true;
    }
    m_wakeup.notify_all();
    for (auto& thread : m_threads)
    {
        if (thread.joinable())
        {
            thread.join();
        }
    }
    m_threads.clear();
}

void PostProcessPool::work()
{
    while (true)
    {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wakeup.wait(lock, [this] { return m_draining || !m_jobs.empty(); });
            // Waking with an empty queue means draining began. While jobs remain they are still
            // taken, in order.
            if (m_jobs.empty())
            {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // The lock is released here, so a running job blocks neither post() nor the other workers.
        job();
    }
}

} // namespace portald::downstream
