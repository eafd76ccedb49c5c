// Threads started with the stack size of the internal options, for the daemons'
// threads.
#include <shared/pthreads_op.h>

#include <atomic>
#include <cstring>

#include <shared/debug_op.h>
#include <shared/validate_op.h>

namespace
{
std::atomic<size_t> g_stack_size {0};

size_t thread_stack_size_read()
{
    return static_cast<size_t>(getDefine_Int_default("kelto", "thread_stack_size", 2048, 65536, 8192)) * 1024U;
}
} // namespace

void thread_stack_size_init(void)
{
    g_stack_size.store(thread_stack_size_read());
}

size_t thread_stack_size_get(void)
{
    size_t size = g_stack_size.load();
    if (size == 0)
    {
        size_t expected = 0;
        const size_t read = thread_stack_size_read();
        // A concurrent first reader's value wins.
        size = g_stack_size.compare_exchange_strong(expected, read) ? read : expected;
    }
    return size;
}

int CreateThreadJoinable(pthread_t* thread, void* (*start)(void*), void* arg)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
    {
        merror("(1109): Unable to create new pthread. Cannot initialize attributes.");
        return -1;
    }
    const size_t size = thread_stack_size_get();
    if (pthread_attr_setstacksize(&attr, size) != 0)
    {
        merror("(1109): Unable to create new pthread. Cannot set stack size to %d KB.", static_cast<int>(size / 1024));
        pthread_attr_destroy(&attr);
        return -1;
    }
    size_t confirmed = 0;
    if (pthread_attr_getstacksize(&attr, &confirmed) != 0)
    {
        merror("(1109): Unable to create new pthread. Cannot confirm stack size setting.");
        pthread_attr_destroy(&attr);
        return -1;
    }
    mdebug2("Thread stack size set to: %d KiB", static_cast<int>(confirmed / 1024));
    const int error = pthread_create(thread, &attr, start, arg);
    pthread_attr_destroy(&attr);
    if (error != 0)
    {
        merror("(1109): Unable to create new pthread. %s (%d)", strerror(error), error);
        return -1;
    }
    return 0;
}

int CreateThread(void* (*start)(void*), void* arg)
{
    pthread_t thread;
    if (CreateThreadJoinable(&thread, start, arg) != 0)
    {
        return 0;
    }
    if (pthread_detach(thread) != 0)
    {
        merror("(1109): Unable to create new pthread. Cannot detach thread.");
        return 0;
    }
    return 1;
}
