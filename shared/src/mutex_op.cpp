// TV_MutexLock: locks in its constructor, unlocks in its destructor, ends the daemon on
// a failure of either.
#include <shared/mutex_op.h>

#include <cstring>

#include <shared/debug_op.h>

TV_MutexLock::TV_MutexLock(pthread_mutex_t* lock)
    : m_lock(lock)
{
    if (const int rc = pthread_mutex_lock(m_lock); rc != 0)
    {
        merror_exit("At pthread_mutex_lock(): %s", strerror(rc));
    }
}

TV_MutexLock::~TV_MutexLock()
{
    if (const int rc = pthread_mutex_unlock(m_lock); rc != 0)
    {
        merror_exit("At pthread_mutex_unlock(): %s", strerror(rc));
    }
}
