// The thread calls of pthreads_op.cpp, used by every daemon that starts threads.
#pragma once
// Threads with the stack size of the internal option kelto.thread_stack_size (KiB).
#include <cstddef>
#include <pthread.h>

// Reads the option once and keeps it (bytes).
void thread_stack_size_init(void);
size_t thread_stack_size_get(void);
// 0 started, -1 failure.
int CreateThreadJoinable(pthread_t* thread, void* (*start)(void*), void* arg);
// Detached; 1 started, 0 failure.
int CreateThread(void* (*start)(void*), void* arg);
