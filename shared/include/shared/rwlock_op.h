// The lock of rwlock_op.cpp, portald's key-table lock.
#pragma once
// Read-write lock whose acquisitions pass one mutex, so a waiting writer is not
// overtaken by new readers. Every failure ends the process.
#include <pthread.h>

typedef struct rwlock_t
{
    pthread_mutex_t mutex;
    pthread_rwlock_t rwlock;
} rwlock_t;

void rwlock_init(rwlock_t* lock);
void rwlock_lock_read(rwlock_t* lock);
void rwlock_lock_write(rwlock_t* lock);
void rwlock_unlock(rwlock_t* lock);
void rwlock_destroy(rwlock_t* lock);
