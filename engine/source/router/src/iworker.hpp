// The worker thread interface of the router and tester, and the running flag and thread
// they share.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace router
{
// A thread that serves one table: T is IRouter or ITester.
template<typename T>
class IWorker
{
public:
    virtual ~IWorker() = default;

    // A second start while running does nothing.
    virtual void start() = 0;
    // Ends and joins the thread; nothing when not running.
    virtual void stop() = 0;
    // Tells the thread to end without waiting for it, so that several end at once.
    virtual void requestStop() = 0;
    virtual std::shared_ptr<T> get() const = 0;
};

// The running flag and thread both workers share. An idle worker sleeps on its queue without a bound:
// a stop wakes it with an element that carries nothing.
template<typename T>
class WorkerThread : public IWorker<T>
{
public:
    void stop() override
    {
        requestStop();
        if (!m_thread.joinable())
        {
            return;
        }
        {
            // Another worker draining the same queue may take the element meant for this one: more go
            // in until this one has ended.
            std::unique_lock lock(m_endMutex);
            while (!m_endChanged.wait_for(lock, WAKE_AGAIN, [this] { return m_ended; }))
            {
                wake();
            }
        }
        m_thread.join();
    }

    // Wakes the worker once, when it is first told, unless it is already in its last drain.
    void requestStop() override
    {
        if (!m_running.exchange(false) || !m_thread.joinable())
        {
            return;
        }
        const std::unique_lock lock(m_endMutex, std::try_to_lock);
        if (lock.owns_lock() && !m_ended)
        {
            wake();
        }
    }

protected:
    // Runs loop on a new thread unless one runs already; the loop ends with finish.
    template<typename Loop>
    void launch(Loop&& loop)
    {
        if (m_thread.joinable())
        {
            return;
        }
        m_running.store(true);
        m_ended = false;
        m_thread = std::thread(std::forward<Loop>(loop));
    }

    bool running() const { return m_running.load(std::memory_order_relaxed); }

    // The loop's last drain of its queue, with no wake-up element put on it afterwards: every one a
    // stop puts there is taken by this drain or by a worker still running, none is left behind.
    template<typename Drain>
    void finish(Drain&& drain)
    {
        const std::lock_guard lock(m_endMutex);
        drain();
        m_ended = true;
        m_endChanged.notify_all();
    }

    // Puts an element that carries nothing on the worker's queue, for a sleeping worker to see a stop.
    virtual void wake() = 0;

private:
    static constexpr auto WAKE_AGAIN = std::chrono::milliseconds(5);

    std::atomic<bool> m_running {false};
    std::thread m_thread;
    std::mutex m_endMutex;
    std::condition_variable m_endChanged;
    bool m_ended {false};
};
} // namespace router
