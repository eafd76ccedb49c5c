// The linked queue of queue_linked_op.cpp, used by portald and the key store.
#pragma once
// Unbounded FIFO of item pointers over a doubly linked list. The queue does not own
// its items, and freeing it releases no node still in it: owners empty it first.
#include <cstdint>
#include <pthread.h>

typedef struct linked_queue_node
{
    void* data;
    struct linked_queue_node* next;
    struct linked_queue_node* prev;
} linked_queue_node;

typedef struct linked_queue
{
    pthread_mutex_t lock;
    pthread_cond_t available;
    uint32_t elements;
    linked_queue_node* first;
    linked_queue_node* last;
} linked_queue;

linked_queue* linked_queue_init(void);
void linked_queue_free(linked_queue* queue);

// Plain forms take no lock; the _ex forms take the queue's.
linked_queue_node* linked_queue_push(linked_queue* queue, void* data);
linked_queue_node* linked_queue_push_ex(linked_queue* queue, void* data);
// Moves a node of the queue to the back; the last node stays where it is.
void linked_queue_unlink_and_push_node(linked_queue* queue, linked_queue_node* node);
// Takes a node of the queue out and frees it.
void linked_queue_unlink_node(linked_queue* queue, linked_queue_node* node);
// Null when empty.
void* linked_queue_pop(linked_queue* queue);
// Waits for an item.
void* linked_queue_pop_ex(linked_queue* queue);
