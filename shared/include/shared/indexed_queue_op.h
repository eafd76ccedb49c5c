// The keyed queue of indexed_queue_op.cpp, portald's control-message queue.
#pragma once
// FIFO of items, each filed under a unique key, so that a waiting item can be found,
// replaced in place, updated or deleted. Bounded when max_size is not 0. Plain functions
// take no lock (for a caller holding the queue's); _ex functions take it.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>

#include <shared/queue_linked_op.h>
#include <shared/rbtree_op.h>

typedef struct indexed_entry
{
    char* key;
    void* item;
    linked_queue_node* node;
} indexed_entry;

typedef struct indexed_queue
{
    linked_queue* list; // only its chain and count, under this queue's lock
    rbtree* index;      // key -> indexed_entry
    pthread_mutex_t lock;
    pthread_cond_t available;
    pthread_cond_t not_full;
    uint64_t max_size;
    uint64_t size; // accessed atomically
    void (*dispose)(void* item);
    const char* (*get_key)(void* item);
} indexed_queue;

indexed_queue* indexed_queue_init(size_t max_size);
// Queued items go to dispose; the owner calls it after every other user stopped.
void indexed_queue_free(indexed_queue* queue);
void indexed_queue_set_dispose(indexed_queue* queue, void (*dispose)(void* item));
// Lets a pop find the item's entry directly.
void indexed_queue_set_get_key(indexed_queue* queue, const char* (*get_key)(void* item));

size_t indexed_queue_size(const indexed_queue* queue);
int indexed_queue_empty(const indexed_queue* queue);
int indexed_queue_full(const indexed_queue* queue);

// 0 appended; -1 for a null argument, a full queue or a key already queued.
int indexed_queue_push(indexed_queue* queue, const char* key, void* item);
// Waits for room.
int indexed_queue_push_ex(indexed_queue* queue, const char* key, void* item);

// A queued key gets the new item in its place in line (the old one goes to dispose):
// upsert gives 0, upsert_ex 1. Otherwise the item is pushed (upsert_ex waits for room).
int indexed_queue_upsert(indexed_queue* queue, const char* key, void* item);
int indexed_queue_upsert_ex(indexed_queue* queue, const char* key, void* item);

void* indexed_queue_get(const indexed_queue* queue, const char* key);
void* indexed_queue_get_ex(indexed_queue* queue, const char* key);
void* indexed_queue_peek(const indexed_queue* queue);
void* indexed_queue_peek_ex(indexed_queue* queue);

// Oldest item, removed; null when empty.
void* indexed_queue_pop(indexed_queue* queue);
// Waits for an item.
void* indexed_queue_pop_ex(indexed_queue* queue);
// Waits until the absolute real-time deadline; null when nothing came.
void* indexed_queue_pop_ex_timedwait(indexed_queue* queue, const struct timespec* deadline);

// 1 when the key was queued (its item goes to dispose), else 0.
int indexed_queue_delete(indexed_queue* queue, const char* key);
int indexed_queue_delete_ex(indexed_queue* queue, const char* key);

// Puts the new item in the key's place and returns the previous one, undisposed; null when
// the key is not queued (nothing is inserted).
void* indexed_queue_update(indexed_queue* queue, const char* key, void* item);
void* indexed_queue_update_ex(indexed_queue* queue, const char* key, void* item);
