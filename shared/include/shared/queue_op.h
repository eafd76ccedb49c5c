// The ring queue of queue_op.cpp, used by the module host.
#pragma once
// Bounded FIFO of item pointers in a ring: one slot stays free, so a queue of size n
// holds n - 1 items. Items are not owned and must not be null.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>

typedef struct circular_queue
{
    void** data;
    uint64_t end;
    uint64_t begin;
    uint64_t size;
    pthread_mutex_t lock;
    pthread_cond_t available;
    pthread_cond_t not_full;
    uint32_t elements;
} circular_queue;

// Largest slot count whose array of pointers still has a 64-bit byte size.
#define QUEUE_MAX_SIZE ((size_t)2305843009213693951ULL)

// A size outside 1 to QUEUE_MAX_SIZE ends the daemon.
circular_queue* queue_init(size_t size);
void queue_free(circular_queue* queue);

// Plain forms take no lock; the _ex forms take the queue's.
int queue_full(const circular_queue* queue);
int queue_full_ex(circular_queue* queue);
int queue_empty(const circular_queue* queue);
int queue_empty_ex(circular_queue* queue);
// elements / (size - 1); a queue of size 1, always full, reads 1; -1 for a null queue.
float queue_get_percentage_ex(circular_queue* queue);

// 0 stored, -1 full.
int queue_push(circular_queue* queue, void* data);
int queue_push_ex(circular_queue* queue, void* data);
// Waits for room.
int queue_push_ex_block(circular_queue* queue, void* data);

// Null when empty.
void* queue_pop(circular_queue* queue);
// Waits for an item.
void* queue_pop_ex(circular_queue* queue);
// Waits until the absolute real-time deadline; null when nothing came.
void* queue_pop_ex_timedwait(circular_queue* queue, const struct timespec* deadline);
void* try_queue_pop_ex(circular_queue* queue);
