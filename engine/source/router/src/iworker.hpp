// The worker thread interface of the router and tester, and the running flag and thread
// they share.
#pragma once
#include <atomic>
#include <memory>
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

// The running flag and thread both workers share.
template<typename T>
class WorkerThread : public IWorker<T>
{
public:
    void stop() override
    {
        requestStop();
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }

    void requestStop() override { m_running.store(false); }

protected:
    // Runs loop on a new thread unless one runs already.
    template<typename Loop>
    void launch(Loop&& loop)
    {
        if (m_thread.joinable())
        {
            return;
        }
        m_running.store(true);
        m_thread = std::thread(std::forward<Loop>(loop));
    }

    bool running() const { return m_running.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_running {false};
    std::thread m_thread;
};
} // namespace router
