// A bounded FIFO of pointers in a ring, for the module host's queues.
#include <shared/queue_op.h>

#include "sync_checked.h"

circular_queue* queue_init(size_t size)
{
    if (size < 1 || size > QUEUE_MAX_SIZE)
    {
        merror_exit("Invalid queue size %zu: it must be between 1 and %zu.", size, QUEUE_MAX_SIZE);
    }
    auto* queue = static_cast<circular_queue*>(TV_CHECKED(calloc(1, sizeof(circular_queue))));
    queue->data = static_cast<void**>(TV_CHECKED(calloc(size, sizeof(void*))));
    queue->size = size;
    sync_mutex_init(&queue->lock);
    sync_cond_init(&queue->available);
    sync_cond_init(&queue->not_full);
    return queue;
}

void queue_free(circular_queue* queue)
{
    if (!queue)
    {
        return;
    }
    free(queue->data);
    sync_mutex_destroy(&queue->lock);
    sync_cond_destroy(&queue->available);
    sync_cond_destroy(&queue->not_full);
    free(queue);
}

int queue_full(const circular_queue* queue)
{
    return (queue->end + 1) % queue->size == queue->begin;
}

int queue_full_ex(circular_queue* queue)
{
    sync_lock(&queue->lock);
    int full = queue_full(queue);
    sync_unlock(&queue->lock);
    return full;
}

int queue_empty(const circular_queue* queue)
{
    return queue->begin == queue->end;
}

int queue_empty_ex(circular_queue* queue)
{
    sync_lock(&queue->lock);
    int empty = queue_empty(queue);
    sync_unlock(&queue->lock);
    return empty;
}

float queue_get_percentage_ex(circular_queue* queue)
{
    if (!queue)
    {
        return -1.0f;
    }
    sync_lock(&queue->lock);
    // A one-slot queue holds nothing and is always full; the ratio would be 0 / 0.
    float ratio = queue->size > 1 ? static_cast<float>(queue->elements) / static_cast<float>(queue->size - 1) : 1.0f;
    sync_unlock(&queue->lock);
    return ratio;
}

int queue_push(circular_queue* queue, void* data)
{
    if (queue_full(queue))
    {
        return -1;
    }
    queue->data[queue->end] = data;
    ++queue->elements;
    queue->end = (queue->end + 1) % queue->size;
    return 0;
}

int queue_push_ex(circular_queue* queue, void* data)
{
    sync_lock(&queue->lock);
    int result = queue_push(queue, data);
    if (result == 0)
    {
        sync_signal(&queue->available);
    }
    sync_unlock(&queue->lock);
    return result;
}

int queue_push_ex_block(circular_queue* queue, void* data)
{
    sync_lock(&queue->lock);
    while (queue_full(queue))
    {
        sync_wait(&queue->not_full, &queue->lock);
    }
    queue_push(queue, data);
    sync_signal(&queue->available);
    sync_unlock(&queue->lock);
    return 0;
}

void* queue_pop(circular_queue* queue)
{
    if (queue_empty(queue))
    {
        return nullptr;
    }
    void* data = queue->data[queue->begin];
    --queue->elements;
    queue->begin = (queue->begin + 1) % queue->size;
    return data;
}

void* queue_pop_ex(circular_queue* queue)
{
    sync_lock(&queue->lock);
    void* data;
    while (!(data = queue_pop(queue)))
    {
        sync_wait(&queue->available, &queue->lock);
    }
    sync_signal(&queue->not_full);
    sync_unlock(&queue->lock);
    return data;
}

void* queue_pop_ex_timedwait(circular_queue* queue, const struct timespec* deadline)
{
    sync_lock(&queue->lock);
    void* data;
    // After a failed wait the queue is looked at once more: an item may have come with it.
    bool waited_out = false;
    while (!(data = queue_pop(queue)) && !waited_out)
    {
        waited_out = sync_timedwait(&queue->available, &queue->lock, deadline) != 0;
    }
    if (data)
    {
        sync_signal(&queue->not_full);
    }
    sync_unlock(&queue->lock);
    return data;
}

void* try_queue_pop_ex(circular_queue* queue)
{
    sync_lock(&queue->lock);
    void* data = queue_pop(queue);
    if (data)
    {
        sync_signal(&queue->not_full);
    }
    sync_unlock(&queue->lock);
    return data;
}
