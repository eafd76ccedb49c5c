// PostProcessPool of postProcessPool.cpp, private to deferredForwarder.cpp.
#pragma once
// The forwarder's worker pool for post-processing answers off the I/O threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace portald::downstream
{

/// Fixed threads over one FIFO queue; draining runs what is queued, then joins.
class PostProcessPool
{
public:
    /// 0 threads means 1.
    explicit PostProcessPool(std::size_t threads);
    ~PostProcessPool();
    PostProcessPool(const PostProcessPool&) = delete;
    PostProcessPool& operator=(const PostProcessPool&) = delete;

    /// False once draining began; the job is then dropped.
    bool post(std::function<void()> job);
    void drain();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wakeup;
    std::deque<std::function<void()>> m_jobs;
    bool m_draining {false};
    std::vector<std::thread> m_threads;
};

} // namespace portald::downstream
