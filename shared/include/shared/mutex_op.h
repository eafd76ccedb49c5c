// TV_MutexLock of mutex_op.cpp, used mostly by portald's threads.
#pragma once
// A mutex held for a scope; a failed lock or unlock ends the daemon, as everywhere
// in the library.
#include <pthread.h>

class TV_MutexLock
{
public:
    explicit TV_MutexLock(pthread_mutex_t* lock);
    ~TV_MutexLock();
    TV_MutexLock(const TV_MutexLock&) = delete;
    TV_MutexLock& operator=(const TV_MutexLock&) = delete;

private:
    pthread_mutex_t* m_lock;
};
