#pragma once
// A mutex held for a scope; a failed lock or unlock ends the daemon, as everywhere
// in the library.
#include <cstring>
#include <pthread.h>

#include <shared/debug_op.h>

class TV_MutexLock
{
public:
    explicit TV_MutexLock(pthread_mutex_t* lock)
        : m_lock(lock)
    {
        if (const int rc = pthread_mutex_lock(m_lock); rc != 0)
        {
            merror_exit("At pthread_mutex_lock(): %s", strerror(rc));
        }
    }
    ~TV_MutexLock()
    {
        if (const int rc = pthread_mutex_unlock(m_lock); rc != 0)
        {
            merror_exit("At pthread_mutex_unlock(): %s", strerror(rc));
        }
    }
    TV_MutexLock(const TV_MutexLock&) = delete;
    TV_MutexLock& operator=(const TV_MutexLock&) = delete;

private:
    pthread_mutex_t* m_lock;
};
