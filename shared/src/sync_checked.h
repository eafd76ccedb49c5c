// Checked lock calls, private to the library's containers.
#pragma once
// Lock calls of the library's containers: a failure ends the daemon through the
// critical exit, logged at the caller's position. Allocations go through TV_CHECKED.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include <shared/debug_op.h>

#include "alloc_fatal.h"

namespace sync_checked
{
struct Site
{
    const char* file;
    int line;
    const char* func;
};

[[noreturn]] inline void die(const Site& at, const char* call, int error)
{
    log_critical_exit(at.file, at.line, at.func, "At %s(): %s", call, strerror(error));
}

inline void check(int error, const char* call, const Site& at)
{
    if (error != 0)
    {
        die(at, call, error);
    }
}

// Destruction failures are logged and the caller goes on.
inline void report(int error, const char* call, const Site& at)
{
    if (error != 0)
    {
        log_error(at.file, at.line, at.func, "At %s(): %s", call, strerror(error));
    }
}
} // namespace sync_checked

#define SYNC_SITE (sync_checked::Site {__FILE__, __LINE__, __func__})

#define sync_mutex_init(m) sync_checked::check(pthread_mutex_init((m), nullptr), "pthread_mutex_init", SYNC_SITE)
#define sync_cond_init(c) sync_checked::check(pthread_cond_init((c), nullptr), "pthread_cond_init", SYNC_SITE)
#define sync_rwlock_init(l) sync_checked::check(pthread_rwlock_init((l), nullptr), "pthread_rwlock_init", SYNC_SITE)
#define sync_lock(m) sync_checked::check(pthread_mutex_lock(m), "pthread_mutex_lock", SYNC_SITE)
#define sync_unlock(m) sync_checked::check(pthread_mutex_unlock(m), "pthread_mutex_unlock", SYNC_SITE)
#define sync_wait(c, m) sync_checked::check(pthread_cond_wait((c), (m)), "pthread_cond_wait", SYNC_SITE)
#define sync_signal(c) sync_checked::check(pthread_cond_signal(c), "pthread_cond_signal", SYNC_SITE)
#define sync_broadcast(c) sync_checked::check(pthread_cond_broadcast(c), "pthread_cond_broadcast", SYNC_SITE)
#define sync_rdlock(l) sync_checked::check(pthread_rwlock_rdlock(l), "pthread_rwlock_rdlock", SYNC_SITE)
#define sync_wrlock(l) sync_checked::check(pthread_rwlock_wrlock(l), "pthread_rwlock_wrlock", SYNC_SITE)
#define sync_rwunlock(l) sync_checked::check(pthread_rwlock_unlock(l), "pthread_rwlock_unlock", SYNC_SITE)
#define sync_mutex_destroy(m) sync_checked::report(pthread_mutex_destroy(m), "pthread_mutex_destroy", SYNC_SITE)
#define sync_cond_destroy(c) sync_checked::report(pthread_cond_destroy(c), "pthread_cond_destroy", SYNC_SITE)

// A timed wait never ends the daemon: its result (0, ETIMEDOUT or an error) is the caller's.
#define sync_timedwait(c, m, deadline) pthread_cond_timedwait((c), (m), (deadline))
