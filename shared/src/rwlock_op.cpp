// A read-write lock that does not let new readers overtake a waiting writer, for
// the agent-communication daemon's shared state.
#include <shared/rwlock_op.h>

#include <cerrno>
#include <cstring>

#include <shared/debug_op.h>

namespace
{
void check(int result, const char* message)
{
    errno = result;
    if (result != 0)
    {
        merror_exit(message, strerror(result), result);
    }
}
} // namespace

void rwlock_init(rwlock_t* lock)
{
    check(pthread_mutex_init(&lock->mutex, nullptr), "(1330) Cannot initialize mutex: %s (%d).");
    check(pthread_rwlock_init(&lock->rwlock, nullptr), "(1334) Cannot initialize rwlock: %s (%d).");
}

void rwlock_lock_read(rwlock_t* lock)
{
    check(pthread_mutex_lock(&lock->mutex), "(1332) Cannot lock mutex: %s (%d).");
    check(pthread_rwlock_rdlock(&lock->rwlock), "(1336) Cannot lock rwlock for reading: %s (%d).");
    check(pthread_mutex_unlock(&lock->mutex), "(1333) Cannot unlock mutex: %s (%d).");
}

void rwlock_lock_write(rwlock_t* lock)
{
    // Held while waiting: readers arriving now queue on the mutex behind this writer.
    check(pthread_mutex_lock(&lock->mutex), "(1332) Cannot lock mutex: %s (%d).");
    check(pthread_rwlock_wrlock(&lock->rwlock), "(1337) Cannot lock rwlock for writing: %s (%d).");
    check(pthread_mutex_unlock(&lock->mutex), "(1333) Cannot unlock mutex: %s (%d).");
}

void rwlock_unlock(rwlock_t* lock)
{
    check(pthread_rwlock_unlock(&lock->rwlock), "(1338) Cannot unlock rwlock: %s (%d).");
}

void rwlock_destroy(rwlock_t* lock)
{
    check(pthread_mutex_destroy(&lock->mutex), "(1331) Cannot destroy mutex: %s (%d).");
    check(pthread_rwlock_destroy(&lock->rwlock), "(1335) Cannot destroy rwlock: %s (%d).");
}
