// enrolld_checked and enrolld_check_call, for the enrollment daemon's sources.
#pragma once
// The daemon's fatal forms: an allocation or a lock call that fails ends the
// process through the critical log, at the caller's position.
#include <cerrno>
#include <cstring>
#include <pthread.h>

#include <shared/debug_op.h>

template<typename T>
T* enrolld_checked(T* pointer, const char* file, int line, const char* func)
{
    if (pointer == nullptr)
    {
        log_critical_exit(file, line, func, MEM_ERROR, errno, strerror(errno));
    }
    return pointer;
}

inline void enrolld_check_call(int error, const char* call, const char* file, int line, const char* func)
{
    if (error != 0)
    {
        log_critical_exit(file, line, func, "At %s(): %s", call, strerror(error));
    }
}

#define ENROLLD_CHECKED(expr) enrolld_checked((expr), __FILE__, __LINE__, __func__)
#define enrolld_lock(m) enrolld_check_call(pthread_mutex_lock(m), "pthread_mutex_lock", __FILE__, __LINE__, __func__)
#define enrolld_unlock(m) \
    enrolld_check_call(pthread_mutex_unlock(m), "pthread_mutex_unlock", __FILE__, __LINE__, __func__)
#define enrolld_signal(c) \
    enrolld_check_call(pthread_cond_signal(c), "pthread_cond_signal", __FILE__, __LINE__, __func__)
