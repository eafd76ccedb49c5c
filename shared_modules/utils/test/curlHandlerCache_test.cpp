// Tests of cURLHandlerCache with long-lived threads: eviction of the oldest, one entry
// per thread and type, invalid types, handlers without an easy handle.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "curlHandlerCache.hpp"
#include "curlSingleHandler.hpp"

namespace
{
// A thread that stays alive and runs what it is given, so that thread ids
// stay distinct for the whole test.
class Worker
{
public:
    Worker()
        : m_thread([this] { loop(); })
    {
    }
    // Sets the flag under the mutex, so the change cannot fall between the loop's test of it and
    // its wait, where the notification would be lost.
    ~Worker()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }

    // Runs f on the worker's thread and blocks until it has a result, which it returns; an
    // exception from f is rethrown here.
    template<typename F>
    auto run(F f)
    {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        {
            const std::lock_guard lock(m_mutex);
            // Queues a lambda referring to the task, because std::function needs a copyable target
            // and a packaged_task can only be moved.
            m_tasks.emplace_back([&task] { task(); });
        }
        m_ready.notify_one();
        return result.get();
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        while (true)
        {
            m_ready.wait(lock, [this] { return m_done || !m_tasks.empty(); });
            // Reached with an empty queue only when m_done is set, so tasks queued before the end
            // are still run.
            if (m_tasks.empty())
            {
                return;
            }
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // The task runs without the mutex, so it does not hold up a caller queueing another.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    bool m_done = false;
    // Declared last: members are built in order, and loop uses the others as soon as the thread
    // starts.
    std::thread m_thread;
};

// Counts handlers built, which equals the cache's misses. The lambda keeps a pointer to this
// object, so the counter is declared before the cache and outlives it.
struct CountingFactory
{
    int created = 0;
    cURLHandlerCache::HandlerFactory factory()
    {
        return [this](CurlHandlerTypeEnum type, const std::atomic<bool>& run)
        {
            ++created;
            return cURLHandlerCache::createHandler(type, run);
        };
    }
};

const std::atomic<bool> g_run {true};
} // namespace

// The cache holds five entries: the sixth thread's handler pushes out the first one's and leaves
// the other five alive.
TEST(CurlHandlerCacheTest, SixThreadsEvictTheOldestEntry)
{
    CountingFactory counter;
    cURLHandlerCache cache(counter.factory());
    std::vector<std::unique_ptr<Worker>> workers;
    // Weak pointers do not keep a handler alive, so an expired one shows that the cache has
    // dropped it.
    std::vector<std::weak_ptr<ICURLHandler>> handlers;
    for (int i = 0; i < 6; ++i)
    {
        // The workers stay in the vector until the end, because a finished thread's id could be
        // reused and hit an old entry.
        workers.push_back(std::make_unique<Worker>());
        handlers.push_back(workers.back()->run(
            [&] { return std::weak_ptr(cache.getCurlHandler(CurlHandlerTypeEnum::SINGLE, g_run)); }));
    }
    EXPECT_EQ(counter.created, 6);
    EXPECT_TRUE(handlers[0].expired());
    for (int i = 1; i < 6; ++i)
    {
        EXPECT_FALSE(handlers[i].expired()) << i;
    }

    // The sixth thread hits its entry; the first one needs a new handler.
    workers[5]->run([&] { return cache.getCurlHandler(CurlHandlerTypeEnum::SINGLE, g_run) != nullptr; });
    EXPECT_EQ(counter.created, 6);
    // Thread 0 lost its entry, so this miss builds handler 7 and pushes out thread 1's, now the
    // oldest.
    workers[0]->run([&] { return cache.getCurlHandler(CurlHandlerTypeEnum::SINGLE, g_run) != nullptr; });
    EXPECT_EQ(counter.created, 7);
    EXPECT_TRUE(handlers[1].expired());
}

// Both types live side by side for one thread, and asking again returns the same pointers, so the
// count stays at 2.
TEST(CurlHandlerCacheTest, OneEntryPerThreadAndType)
{
    CountingFactory counter;
    cURLHandlerCache cache(counter.factory());
    const auto single = cache.getCurlHandler(CurlHandlerTypeEnum::SINGLE, g_run);
    const auto multi = cache.getCurlHandler(CurlHandlerTypeEnum::MULTI, g_run);
    EXPECT_NE(single, multi);
    EXPECT_EQ(single->handlerType(), CurlHandlerTypeEnum::SINGLE);
    EXPECT_EQ(multi->handlerType(), CurlHandlerTypeEnum::MULTI);
    EXPECT_EQ(cache.getCurlHandler(CurlHandlerTypeEnum::SINGLE, g_run), single);
    EXPECT_EQ(cache.getCurlHandler(CurlHandlerTypeEnum::MULTI, g_run), multi);
    EXPECT_EQ(counter.created, 2);
}

TEST(CurlHandlerCacheTest, InvalidTypeIsRefused)
{
    cURLHandlerCache cache;
    // A plain try is used instead of EXPECT_THROW so that the message can be compared too.
    try
    {
        cache.getCurlHandler(static_cast<CurlHandlerTypeEnum>(2), g_run);
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "Invalid handler type.");
    }
}

TEST(CurlHandlerCacheTest, HandlerWithoutEasyHandleIsNotKept)
{
    struct Broken : ICURLHandler
    {
        Broken()
            : ICURLHandler(CurlHandlerTypeEnum::SINGLE)
        {
            // Drops the handle the base class set up, so easyHandle returns null.
            m_curlHandler.reset();
        }
        void execute() override {}
    };
    // The factory captures this flag by reference, so one cache can be given first a broken
    // handler and then a working one.
    bool broken = true;
    int created = 0;
    cURLHandlerCache cache(
        [&](CurlHandlerTypeEnum type, const std::atomic<bool>& run) -> std::shared_ptr<ICURLHandler>
        {
            ++created;
            if (broken)
            {
                return std::make_shared<Broken>();
            }
            return cURLHandlerCache::createHandler(type, run);
        });

    // The caller still receives the broken handler, but the cache does not keep it: the next call
    // builds the second, and the third call finds that one.
    EXPECT_EQ(cache.getCurlHandler(CurlHandlerTypeEnum::SINGLE, g_run)->easyHandle(), nullptr);
    broken = false;
    const auto healthy = cache.getCurlHandler(CurlHandlerTypeEnum::SINGLE, g_run);
    EXPECT_NE(healthy->easyHandle(), nullptr);
    EXPECT_EQ(cache.getCurlHandler(CurlHandlerTypeEnum::SINGLE, g_run), healthy);
    EXPECT_EQ(created, 2);
}
