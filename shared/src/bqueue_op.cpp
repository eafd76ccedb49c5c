// A thread-safe byte FIFO in a growing ring buffer, for the agent-communication
// daemon's network buffers.
#include <shared/bqueue_op.h>

#include <algorithm>

#include "sync_checked.h"

namespace
{
size_t stored(const bqueue* queue)
{
    return queue->length ? (queue->length + queue->tail - queue->head) % queue->length : 0;
}

bool wraps(const bqueue* queue)
{
    return queue->tail < queue->head;
}

// Grows to new_length bytes keeping the content in order from head.
void _bqueue_expand(bqueue* queue, size_t new_length)
{
    size_t old_length = queue->length;
    queue->memory = TV_CHECKED(static_cast<char*>(realloc(queue->memory, new_length)));
    if (wraps(queue))
    {
        // The part at the start of memory follows the part that ends at the old end.
        size_t wrapped = queue->tail;
        size_t room = new_length - old_length;
        if (room >= wrapped)
        {
            memcpy(queue->memory + old_length, queue->memory, wrapped);
            queue->tail = (old_length + wrapped) % new_length;
        }
        else
        {
            memcpy(queue->memory + old_length, queue->memory, room);
            memmove(queue->memory, queue->memory + room, wrapped - room);
            queue->tail = wrapped - room;
        }
    }
    queue->length = new_length;
}

// Shrinks to new_length bytes; the content, never empty here, is shorter than new_length.
void _bqueue_shrink(bqueue* queue, size_t new_length)
{
    size_t old_length = queue->length;
    if (wraps(queue))
    {
        size_t upper = old_length - queue->head;
        memmove(queue->memory + new_length - upper, queue->memory + queue->head, upper);
        queue->head = new_length - upper;
    }
    else if (queue->head >= new_length)
    {
        memmove(queue->memory, queue->memory + queue->head, queue->tail - queue->head);
        queue->tail -= queue->head;
        queue->head = 0;
    }
    else if (queue->tail >= new_length)
    {
        memcpy(queue->memory, queue->memory + new_length, queue->tail - new_length);
        queue->tail -= new_length;
    }
    queue->memory = TV_CHECKED(static_cast<char*>(realloc(queue->memory, new_length)));
    queue->length = new_length;
}

// After bytes left the front: memory goes when empty, and halves with BQ_SHRINK.
void tidy(bqueue* queue)
{
    if (queue->head == queue->tail)
    {
        free(queue->memory);
        queue->memory = nullptr;
        queue->head = queue->tail = queue->length = 0;
    }
    else if ((queue->flags & BQ_SHRINK) && stored(queue) < queue->length / 2)
    {
        _bqueue_shrink(queue, queue->length / 2);
    }
}

size_t read_front(const bqueue* queue, char* buffer, size_t count)
{
    if (wraps(queue))
    {
        size_t upper = queue->length - queue->head;
        if (count <= upper)
        {
            memcpy(buffer, queue->memory + queue->head, count);
            return count;
        }
        memcpy(buffer, queue->memory + queue->head, upper);
        size_t lower = std::min(count - upper, queue->tail);
        memcpy(buffer + upper, queue->memory, lower);
        return upper + lower;
    }
    size_t n = std::min(count, queue->tail - queue->head);
    if (n)
    {
        memcpy(buffer, queue->memory + queue->head, n);
    }
    return n;
}

// Waits for content with BQ_BLOCK; false when there is none to read.
bool wait_for_content(bqueue* queue, unsigned int flags)
{
    if (flags & BQ_BLOCK)
    {
        while (queue->head == queue->tail)
        {
            sync_wait(&queue->available, &queue->lock);
        }
    }
    return queue->head != queue->tail;
}

void advance_head(bqueue* queue, size_t count)
{
    if (queue->length)
    {
        queue->head = (queue->head + count) % queue->length;
    }
    tidy(queue);
    // Every waiting writer looks again: one may fit where another does not.
    sync_broadcast(&queue->space);
}
} // namespace

bqueue* bqueue_init(size_t max_length, int flags)
{
    if (max_length < 2)
    {
        return nullptr;
    }
    auto* queue = TV_CHECKED(static_cast<bqueue*>(calloc(1, sizeof(bqueue))));
    queue->max_length = max_length;
    queue->flags = flags;
    sync_mutex_init(&queue->lock);
    sync_cond_init(&queue->available);
    sync_cond_init(&queue->space);
    return queue;
}

void bqueue_destroy(bqueue* queue)
{
    if (!queue)
    {
        return;
    }
    free(queue->memory);
    sync_mutex_destroy(&queue->lock);
    sync_cond_destroy(&queue->available);
    sync_cond_destroy(&queue->space);
    free(queue);
}

int bqueue_push(bqueue* queue, const void* data, size_t count, unsigned int flags)
{
    sync_lock(&queue->lock);
    if (count >= queue->max_length)
    {
        sync_unlock(&queue->lock);
        return -1;
    }
    size_t need = stored(queue) + count;
    while (need >= queue->max_length)
    {
        if (!(flags & BQ_BLOCK))
        {
            sync_unlock(&queue->lock);
            return -1;
        }
        sync_wait(&queue->space, &queue->lock);
        need = stored(queue) + count;
    }
    // Nothing to store: no memory is taken for an empty queue.
    if (count == 0)
    {
        sync_unlock(&queue->lock);
        return 0;
    }
    if (need >= queue->length)
    {
        _bqueue_expand(queue, need + 1);
    }

    const char* bytes = static_cast<const char*>(data);
    size_t first = std::min(count, queue->length - queue->tail);
    memcpy(queue->memory + queue->tail, bytes, first);
    memcpy(queue->memory, bytes + first, count - first);
    queue->tail = (queue->tail + count) % queue->length;

    // Every waiting reader looks again: a peek must not take a popper's wake-up.
    sync_broadcast(&queue->available);
    sync_unlock(&queue->lock);
    return 0;
}

size_t bqueue_peek(bqueue* queue, char* buffer, size_t count, unsigned int flags)
{
    sync_lock(&queue->lock);
    size_t n = wait_for_content(queue, flags) ? read_front(queue, buffer, count) : 0;
    sync_unlock(&queue->lock);
    return n;
}

size_t bqueue_pop(bqueue* queue, char* buffer, size_t count, unsigned int flags)
{
    sync_lock(&queue->lock);
    size_t n = 0;
    if (wait_for_content(queue, flags))
    {
        n = read_front(queue, buffer, count);
        advance_head(queue, n);
    }
    sync_unlock(&queue->lock);
    return n;
}

int bqueue_drop(bqueue* queue, size_t count)
{
    sync_lock(&queue->lock);
    int result = -1;
    if (stored(queue) >= count)
    {
        advance_head(queue, count);
        result = 0;
    }
    sync_unlock(&queue->lock);
    return result;
}

int bqueue_clear(bqueue* queue)
{
    sync_lock(&queue->lock);
    free(queue->memory);
    queue->memory = nullptr;
    queue->head = queue->tail = queue->length = 0;
    // Writers waiting for room have it now.
    sync_broadcast(&queue->space);
    sync_unlock(&queue->lock);
    return 0;
}

size_t bqueue_used(bqueue* queue)
{
    sync_lock(&queue->lock);
    size_t used = stored(queue);
    sync_unlock(&queue->lock);
    return used;
}
