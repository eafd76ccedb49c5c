// Tests of the read-write lock: a waiting writer goes before new readers; failures end
// the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <shared/rwlock_op.h>

// A reader that arrives while a writer waits is served after that writer.
TEST(RwLock, WaitingWriterPrecedesNewReaders)
{
    rwlock_t lock;
    rwlock_init(&lock);
    std::mutex order_mutex;
    std::vector<char> order;
    std::atomic<bool> writer_waiting {false};

    rwlock_lock_read(&lock);
    std::thread writer(
        [&]
        {
            writer_waiting = true;
            rwlock_lock_write(&lock);
            {
                std::lock_guard<std::mutex> g(order_mutex);
                order.push_back('W');
            }
            rwlock_unlock(&lock);
        });
    while (!writer_waiting)
    {
        std::this_thread::yield();
    }
    // Give the writer time to block on the held read lock, holding the mutex.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread reader(
        [&]
        {
            rwlock_lock_read(&lock);
            {
                std::lock_guard<std::mutex> g(order_mutex);
                order.push_back('R');
            }
            rwlock_unlock(&lock);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rwlock_unlock(&lock);
    writer.join();
    reader.join();
    ASSERT_EQ(order.size(), 2U);
    EXPECT_EQ(order[0], 'W');
    EXPECT_EQ(order[1], 'R');

    // Readers share the lock.
    rwlock_lock_read(&lock);
    rwlock_lock_read(&lock);
    rwlock_unlock(&lock);
    rwlock_unlock(&lock);
    rwlock_destroy(&lock);
}

TEST(RwLock, FailuresEndTheProcess)
{
    rwlock_t lock;
    rwlock_init(&lock);
    pthread_mutex_lock(&lock.mutex);
    EXPECT_EXIT(rwlock_destroy(&lock), testing::ExitedWithCode(1),
                "\\(1331\\) Cannot destroy mutex: Device or resource busy \\(16\\).");
    pthread_mutex_unlock(&lock.mutex);
    rwlock_destroy(&lock);
}
