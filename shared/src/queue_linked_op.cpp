// An unbounded FIFO of pointers over a doubly linked list, for the queues of the
// agent-communication daemon and the crypto library.
#include <shared/queue_linked_op.h>

#include "sync_checked.h"

linked_queue* linked_queue_init(void)
{
    auto* queue = static_cast<linked_queue*>(TV_CHECKED(calloc(1, sizeof(linked_queue))));
    sync_mutex_init(&queue->lock);
    sync_cond_init(&queue->available);
    return queue;
}

void linked_queue_free(linked_queue* queue)
{
    if (!queue)
    {
        return;
    }
    sync_mutex_destroy(&queue->lock);
    sync_cond_destroy(&queue->available);
    free(queue);
}

namespace
{
void append(linked_queue* queue, linked_queue_node* node)
{
    node->next = nullptr;
    node->prev = queue->last;
    if (queue->last)
    {
        queue->last->next = node;
    }
    else
    {
        queue->first = node;
    }
    queue->last = node;
}
} // namespace

linked_queue_node* linked_queue_push(linked_queue* queue, void* data)
{
    auto* node = static_cast<linked_queue_node*>(TV_CHECKED(calloc(1, sizeof(linked_queue_node))));
    node->data = data;
    append(queue, node);
    ++queue->elements;
    return node;
}

linked_queue_node* linked_queue_push_ex(linked_queue* queue, void* data)
{
    auto* node = static_cast<linked_queue_node*>(TV_CHECKED(calloc(1, sizeof(linked_queue_node))));
    node->data = data;
    sync_lock(&queue->lock);
    append(queue, node);
    ++queue->elements;
    sync_signal(&queue->available);
    sync_unlock(&queue->lock);
    return node;
}

void linked_queue_unlink_and_push_node(linked_queue* queue, linked_queue_node* node)
{
    sync_lock(&queue->lock);
    if (node->next)
    {
        node->next->prev = node->prev;
        if (node->prev)
        {
            node->prev->next = node->next;
        }
        else
        {
            queue->first = node->next;
        }
        append(queue, node);
    }
    sync_unlock(&queue->lock);
}

void linked_queue_unlink_node(linked_queue* queue, linked_queue_node* node)
{
    sync_lock(&queue->lock);
    (node->prev ? node->prev->next : queue->first) = node->next;
    (node->next ? node->next->prev : queue->last) = node->prev;
    --queue->elements;
    sync_unlock(&queue->lock);
    free(node);
}

void* linked_queue_pop(linked_queue* queue)
{
    linked_queue_node* node = queue->first;
    if (!node)
    {
        return nullptr;
    }
    queue->first = node->next;
    if (queue->first)
    {
        queue->first->prev = nullptr;
    }
    else
    {
        queue->last = nullptr;
    }
    --queue->elements;
    void* data = node->data;
    free(node);
    return data;
}

void* linked_queue_pop_ex(linked_queue* queue)
{
    sync_lock(&queue->lock);
    void* data;
    while (!(data = linked_queue_pop(queue)))
    {
        sync_wait(&queue->available, &queue->lock);
    }
    sync_unlock(&queue->lock);
    return data;
}
