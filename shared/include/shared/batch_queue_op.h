// The batch queue of batch_queue_op.cpp, between portald's message workers and dispatcher.
#pragma once
// Items of many agents, handed out one agent's whole batch at a time; agents are served in
// the order in which their pending lists went from empty to non-empty. Bounded by a total
// item capacity, a per-agent maximum and a byte budget (each 0 for no limit).
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>

#include <shared/hashmap_op.h>
#include <shared/queue_linked_op.h>

typedef struct batch_slot
{
    char* key;
    linked_queue* items;
    struct batch_slot* next;
    int32_t in_ring; // accessed atomically
} batch_slot;

typedef struct batch_queue
{
    batch_slot* ring_head; // the agents with pending items, a circle in the order they got them
    batch_slot* ring_tail; // the last of them, whose next is ring_head
    batch_slot* cursor; // the agent whose batch goes next; null when none is pending
    batch_slot* cursor_prev; // the one before cursor in the circle; null: ring_tail
    hm slots; // agent key -> its batch_slot
    pthread_mutex_t lock;
    pthread_cond_t available;
    uint64_t ring_size; // agents in the circle
    uint64_t capacity; // items of all agents; 0: no limit
    uint64_t agent_max; // items of one agent; 0: no limit
    uint64_t total_items; // accessed atomically
    uint64_t bytes_limit; // bytes of all items, as get_item_bytes counts them; 0: no limit
    uint64_t bytes_used; // accessed atomically
    void (*dispose)(void* item);
    size_t (*get_item_bytes)(const void* item);
} batch_queue;

typedef void (*batch_queue_drain_fn)(void* item, void* data);

batch_queue* batch_queue_init(size_t capacity);
// Pending items go to dispose; the owner calls it after every other user stopped.
void batch_queue_free(batch_queue* queue);

void batch_queue_set_dispose(batch_queue* queue, void (*dispose)(void* item));
void batch_queue_set_agent_max(batch_queue* queue, size_t agent_max);
void batch_queue_set_bytes_limit(batch_queue* queue, size_t bytes_limit);
void batch_queue_set_get_item_bytes(batch_queue* queue, size_t (*get_item_bytes)(const void* item));

// 0 queued; -EINVAL null argument; -ENOSPC refused by a limit (the item stays the caller's);
// -ENOMEM no slot for a new agent.
int batch_queue_enqueue_ex(batch_queue* queue, const char* agent_key, void* item);

// Hands every pending item of the next agent to callback, in arrival order, and returns their
// number; 0 when the absolute real-time deadline (null: none) passes first. out_key (may be
// null) receives the queue's own copy of the agent key, valid until the agent is dropped.
size_t batch_queue_drain_next_ex(batch_queue* queue, const struct timespec* deadline, batch_queue_drain_fn callback,
                                 void* data, const char** out_key);

int batch_queue_empty(batch_queue* queue);
size_t batch_queue_ring_size(batch_queue* queue);
size_t batch_queue_size(const batch_queue* queue);
size_t batch_queue_bytes(const batch_queue* queue);
size_t batch_queue_agent_size(batch_queue* queue, const char* agent_key);

// 1 when the agent had a slot: its pending items are disposed and the slot removed; else 0.
int batch_queue_drop_agent(batch_queue* queue, const char* agent_key);
