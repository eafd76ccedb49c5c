// A FIFO whose items are filed under unique keys, for the agent-communication
// daemon's queues that replace or drop a waiting item.
#include <shared/indexed_queue_op.h>

#include <atomic>

#include <shared/string_op.h>

#include "sync_checked.h"

namespace
{
// Keeps each item in two places: a list node for arrival order and an index entry under its key,
// with the entry pointing at its node. Push adds to both, pop and delete remove from both, and
// size is kept through an atomic reference so that it can be read without the lock. The plain
// calls expect the caller to keep other threads out; those with _ex hold the lock, and some wait
// on available or not_full.
std::atomic_ref<uint64_t> size_of(const indexed_queue* queue)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(queue->size));
}

// Serves as the index's dispose function. It leaves the item alone, because a popped item goes on
// to the caller.
void free_entry(void* value)
{
    auto* entry = static_cast<indexed_entry*>(value);
    free(entry->key);
    free(entry);
}

indexed_entry* find(const indexed_queue* queue, const char* key)
{
    return static_cast<indexed_entry*>(rbtree_get(queue->index, key));
}

// Mends both ends of the list and frees the node. The node's data and the queue's size are left to
// the caller.
void unlink_node(linked_queue* list, linked_queue_node* node)
{
    if (node->prev)
    {
        node->prev->next = node->next;
    }
    else
    {
        list->first = node->next;
    }
    if (node->next)
    {
        node->next->prev = node->prev;
    }
    else
    {
        list->last = node->prev;
    }
    --list->elements;
    free(node);
}

// The new item takes the entry's place in line.
void replace_item(indexed_entry* entry, void* item)
{
    entry->item = item;
    entry->node->data = item;
}

// Upsert on a queued key: the old item is disposed, unless it is the very item given.
void upsert_present(indexed_queue* queue, indexed_entry* entry, void* item)
{
    // Disposing the same pointer would leave the queue holding a released item.
    if (entry->item == item)
    {
        return;
    }
    if (queue->dispose)
    {
        queue->dispose(entry->item);
    }
    replace_item(entry, item);
}

// Removes from the index the entry of the first node of the line.
void delete_entry_of(indexed_queue* queue, const linked_queue_node* node)
{
    // The key callback is trusted only when it names this very node's entry.
    if (queue->get_key)
    {
        const char* key = queue->get_key(node->data);
        indexed_entry* entry = key ? find(queue, key) : nullptr;
        // A callback may name another entry's key; deleting that one would leave this node's entry
        // behind, pointing at a freed node.
        if (entry && entry->node == node)
        {
            rbtree_delete(queue->index, key);
            return;
        }
    }
    char** keys = rbtree_keys(queue->index);
    for (char** key = keys; *key; ++key)
    {
        // Nodes are compared, not items, since one item may be queued under two keys.
        if (find(queue, *key)->node == node)
        {
            rbtree_delete(queue->index, *key);
            break;
        }
    }
    w_strarray_free(keys);
}
} // namespace

// A max_size of 0 means no limit, as indexed_queue_full reads it.
indexed_queue* indexed_queue_init(size_t max_size)
{
    auto* queue = TV_CHECKED(static_cast<indexed_queue*>(calloc(1, sizeof(indexed_queue))));
    queue->list = linked_queue_init();
    queue->index = rbtree_init();
    if (!queue->list || !queue->index)
    {
        linked_queue_free(queue->list);
        rbtree_destroy(queue->index);
        free(queue);
        return nullptr;
    }
    rbtree_set_dispose(queue->index, free_entry);
    queue->max_size = max_size;
    sync_mutex_init(&queue->lock);
    sync_cond_init(&queue->available);
    sync_cond_init(&queue->not_full);
    return queue;
}

// Items are disposed through the list, then the index is destroyed. dispose runs with the lock
// held, so it must not call an _ex function on this queue. Waiting threads must be gone, since the
// lock and conditions are destroyed.
void indexed_queue_free(indexed_queue* queue)
{
    if (!queue)
    {
        return;
    }
    sync_lock(&queue->lock);
    while (linked_queue_node* node = queue->list->first)
    {
        void* item = node->data;
        unlink_node(queue->list, node);
        if (queue->dispose)
        {
            queue->dispose(item);
        }
    }
    sync_unlock(&queue->lock);
    rbtree_destroy(queue->index);
    linked_queue_free(queue->list);
    sync_cond_destroy(&queue->available);
    sync_cond_destroy(&queue->not_full);
    sync_mutex_destroy(&queue->lock);
    free(queue);
}

void indexed_queue_set_dispose(indexed_queue* queue, void (*dispose)(void* item))
{
    if (!queue)
    {
        return;
    }
    sync_lock(&queue->lock);
    queue->dispose = dispose;
    sync_unlock(&queue->lock);
}

void indexed_queue_set_get_key(indexed_queue* queue, const char* (*get_key)(void* item))
{
    if (!queue)
    {
        return;
    }
    sync_lock(&queue->lock);
    queue->get_key = get_key;
    sync_unlock(&queue->lock);
}

// Only a momentary value while other threads are at work; a null queue counts as 0.
size_t indexed_queue_size(const indexed_queue* queue)
{
    return queue ? size_of(queue).load() : 0;
}

int indexed_queue_empty(const indexed_queue* queue)
{
    return indexed_queue_size(queue) == 0;
}

int indexed_queue_full(const indexed_queue* queue)
{
    return queue && queue->max_size != 0 && size_of(queue).load() >= queue->max_size;
}

// Refuses null arguments, a full queue and a key already queued with -1, and the item then stays
// with the caller. Null items are barred because get and pop return null for nothing found.
int indexed_queue_push(indexed_queue* queue, const char* key, void* item)
{
    if (!queue || !key || !item || indexed_queue_full(queue) || find(queue, key))
    {
        return -1;
    }
    auto* entry = TV_CHECKED(static_cast<indexed_entry*>(calloc(1, sizeof(indexed_entry))));
    entry->key = strdup(key);
    if (!entry->key)
    {
        free(entry);
        return -1;
    }
    entry->item = item;
    entry->node = linked_queue_push(queue->list, item);
    if (!rbtree_insert(queue->index, key, entry))
    {
        // Undoes the list half, so a failed insert leaves no node without an entry. size has not
        // been raised yet.
        unlink_node(queue->list, entry->node);
        free_entry(entry);
        return -1;
    }
    size_of(queue).fetch_add(1);
    return 0;
}

// Waits for room before the key is checked, so a duplicate may wait and still get -1.
int indexed_queue_push_ex(indexed_queue* queue, const char* key, void* item)
{
    if (!queue || !key || !item)
    {
        return -1;
    }
    sync_lock(&queue->lock);
    // A loop, because a wake-up may be spurious or another producer may have taken the room first.
    while (indexed_queue_full(queue))
    {
        sync_wait(&queue->not_full, &queue->lock);
    }
    int result = indexed_queue_push(queue, key, item);
    if (result == 0)
    {
        sync_signal(&queue->available);
    }
    sync_unlock(&queue->lock);
    return result;
}

// A present key is replaced even in a full queue and keeps its place in line. Returns 0 for both
// replacing and adding, while upsert_ex returns 1 for a replacement.
int indexed_queue_upsert(indexed_queue* queue, const char* key, void* item)
{
    if (!queue || !key || !item)
    {
        return -1;
    }
    if (indexed_entry* entry = find(queue, key))
    {
        upsert_present(queue, entry, item);
        return 0;
    }
    return indexed_queue_push(queue, key, item);
}

int indexed_queue_upsert_ex(indexed_queue* queue, const char* key, void* item)
{
    if (!queue || !key || !item)
    {
        return -1;
    }
    sync_lock(&queue->lock);
    int result;
    // The key may be queued by someone else while this call waits for room.
    while (true)
    {
        // Looked up before the room check, so replacing never waits for room. No signal follows,
        // because the number of items is unchanged.
        if (indexed_entry* entry = find(queue, key))
        {
            upsert_present(queue, entry, item);
            result = 1;
            break;
        }
        if (!indexed_queue_full(queue))
        {
            result = indexed_queue_push(queue, key, item);
            if (result == 0)
            {
                sync_signal(&queue->available);
            }
            break;
        }
        sync_wait(&queue->not_full, &queue->lock);
    }
    sync_unlock(&queue->lock);
    return result;
}

// The item stays queued; the result is only borrowed.
void* indexed_queue_get(const indexed_queue* queue, const char* key)
{
    if (!queue || !key)
    {
        return nullptr;
    }
    indexed_entry* entry = find(queue, key);
    return entry ? entry->item : nullptr;
}

void* indexed_queue_get_ex(indexed_queue* queue, const char* key)
{
    if (!queue || !key)
    {
        return nullptr;
    }
    sync_lock(&queue->lock);
    void* item = indexed_queue_get(queue, key);
    sync_unlock(&queue->lock);
    return item;
}

void* indexed_queue_peek(const indexed_queue* queue)
{
    return queue && queue->list->first ? queue->list->first->data : nullptr;
}

void* indexed_queue_peek_ex(indexed_queue* queue)
{
    if (!queue)
    {
        return nullptr;
    }
    sync_lock(&queue->lock);
    void* item = indexed_queue_peek(queue);
    sync_unlock(&queue->lock);
    return item;
}

// The item passes to the caller without being disposed.
void* indexed_queue_pop(indexed_queue* queue)
{
    if (!queue || !queue->list->first)
    {
        return nullptr;
    }
    linked_queue_node* node = queue->list->first;
    // Must come before linked_queue_pop, since it reads the node's item and matches entries
    // against this node.
    delete_entry_of(queue, node);
    void* item = linked_queue_pop(queue->list);
    size_of(queue).fetch_sub(1);
    return item;
}

// Waits without limit for an item, then signals a producer that may be waiting for the freed
// place.
void* indexed_queue_pop_ex(indexed_queue* queue)
{
    if (!queue)
    {
        return nullptr;
    }
    sync_lock(&queue->lock);
    while (indexed_queue_empty(queue))
    {
        sync_wait(&queue->available, &queue->lock);
    }
    void* item = indexed_queue_pop(queue);
    sync_signal(&queue->not_full);
    sync_unlock(&queue->lock);
    return item;
}

// The same deadline goes to every wait, so wake-ups without an item do not extend it. An item that
// arrives just as the wait ends is still popped, because emptiness is checked again.
void* indexed_queue_pop_ex_timedwait(indexed_queue* queue, const struct timespec* deadline)
{
    if (!queue)
    {
        return nullptr;
    }
    sync_lock(&queue->lock);
    while (indexed_queue_empty(queue))
    {
        if (sync_timedwait(&queue->available, &queue->lock, deadline) != 0 && indexed_queue_empty(queue))
        {
            sync_unlock(&queue->lock);
            return nullptr;
        }
    }
    void* item = indexed_queue_pop(queue);
    sync_signal(&queue->not_full);
    sync_unlock(&queue->lock);
    return item;
}

// Finds the item by key, so it can leave from anywhere in the line. Returns 1 when removed and 0
// when absent.
int indexed_queue_delete(indexed_queue* queue, const char* key)
{
    if (!queue || !key)
    {
        return 0;
    }
    indexed_entry* entry = find(queue, key);
    if (!entry)
    {
        return 0;
    }
    void* item = entry->item;
    unlink_node(queue->list, entry->node);
    if (queue->dispose)
    {
        queue->dispose(item);
    }
    rbtree_delete(queue->index, key);
    size_of(queue).fetch_sub(1);
    return 1;
}

int indexed_queue_delete_ex(indexed_queue* queue, const char* key)
{
    if (!queue || !key)
    {
        return 0;
    }
    sync_lock(&queue->lock);
    int deleted = indexed_queue_delete(queue, key);
    // Only a real removal makes room for a waiting producer.
    if (deleted)
    {
        sync_signal(&queue->not_full);
    }
    sync_unlock(&queue->lock);
    return deleted;
}

// The old item is returned, not disposed, and becomes the caller's. Null means nothing was
// replaced, and the new item stays with the caller. In a line A, B, C an updated B still comes
// second.
void* indexed_queue_update(indexed_queue* queue, const char* key, void* item)
{
    if (!queue || !key || !item)
    {
        return nullptr;
    }
    indexed_entry* entry = find(queue, key);
    if (!entry)
    {
        return nullptr;
    }
    void* previous = entry->item;
    replace_item(entry, item);
    return previous;
}

void* indexed_queue_update_ex(indexed_queue* queue, const char* key, void* item)
{
    if (!queue || !key || !item)
    {
        return nullptr;
    }
    sync_lock(&queue->lock);
    void* previous = indexed_queue_update(queue, key, item);
    sync_unlock(&queue->lock);
    return previous;
}
