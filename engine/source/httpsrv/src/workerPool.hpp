// The task queue of the engine's servers, which grows under load and shrinks back when idle.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "httplib.hpp"

namespace httpsrv
{
// Task queue of the library server: `base` workers always, up to `max` while
// work waits; a worker above the base ends after `idle` without work. The queue
// of waiting connections has no limit. shutdown runs what is queued and joins every worker.
class WorkerPool final : public httplib::TaskQueue
{
public:
    WorkerPool(size_t base, size_t max, std::chrono::milliseconds idle);
    ~WorkerPool() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    size_t threadCount() const;

private:
    void spawn(bool extra);
    void run(bool extra);
    void reapFinished();

    const size_t m_base;
    const size_t m_max;
    const std::chrono::milliseconds m_idle;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::list<std::thread> m_threads;
    // Extra workers that ended and wait to be joined.
    std::vector<std::thread::id> m_finished;
    size_t m_live {0};
    size_t m_idleWorkers {0};
    bool m_shutdown {false};
};

// clamp(available CPUs - 1, 2, 16).
size_t basePoolSize();
} // namespace httpsrv
