// The byte queue of bqueue_op.cpp, portald's per-connection send queue.
#pragma once
// Thread-safe byte FIFO with a hard maximum, in a ring buffer that grows to what a push
// needs, is released whenever the queue empties and, with BQ_SHRINK, halves as it drains.
#include <cstddef>
#include <cstdint>
#include <pthread.h>

// Creation flag.
#define BQ_SHRINK 2
// Call flag of push, peek and pop: wait instead of failing.
#define BQ_BLOCK 1

typedef struct bqueue
{
    char* memory;
    size_t head;   // offset of the first byte not yet read
    size_t tail;   // offset where the next byte is written
    size_t length; // bytes allocated, 0 when none
    size_t max_length; // the queue holds at most max_length - 1 bytes
    int32_t flags;
    pthread_mutex_t lock;
    pthread_cond_t available;
    pthread_cond_t space;
} bqueue;

// Null when max_length is below 2.
bqueue* bqueue_init(size_t max_length, int flags);
void bqueue_destroy(bqueue* queue);

// 0 stored; -1 when count >= max_length, or (without BQ_BLOCK) when it does not fit now.
int bqueue_push(bqueue* queue, const void* data, size_t count, unsigned int flags);
// Copies up to count bytes from the front; the number copied (0 when empty, without BQ_BLOCK).
size_t bqueue_peek(bqueue* queue, char* buffer, size_t count, unsigned int flags);
// As peek, and removes what was copied.
size_t bqueue_pop(bqueue* queue, char* buffer, size_t count, unsigned int flags);
// 0 when count bytes were discarded from the front; -1 when fewer are stored.
int bqueue_drop(bqueue* queue, size_t count);
// Empties the queue and releases its memory.
int bqueue_clear(bqueue* queue);
size_t bqueue_used(bqueue* queue);
