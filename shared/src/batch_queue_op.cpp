// The per-agent batch queue: items grouped by agent and handed out one agent's
// batch at a time, for the agent-communication daemon's queues.
#include <shared/batch_queue_op.h>

#include <atomic>

#include "sync_checked.h"

namespace
{
// Starting capacity handed to hm_init for the map from agent key to slot. It puts no limit on
// items; queue->capacity, agent_max and bytes_limit do that.
constexpr uint64_t kSlotMapCapacity = 64;

// Atomic view of a plain counter field. The const_cast lets the const getters call it as well, and
// those only load. Going through it everywhere matters, because the counters change without the
// queue lock.
std::atomic_ref<uint64_t> counter(const uint64_t& field)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(field));
}

// One while the slot is linked in the ring, zero otherwise. link_slot and unlink_slot set it, so
// it tells whether the slot's next pointer means anything.
std::atomic_ref<int32_t> in_ring(batch_slot* slot)
{
    return std::atomic_ref<int32_t>(slot->in_ring);
}

// Null when the map has no slot for the key. The caller holds the queue lock, and the slot stays
// valid after that lock is released only while the slot's list lock is held.
batch_slot* find_slot(const batch_queue* queue, const char* key)
{
    void* slot = nullptr;
    return hm_get(&queue->slots, key, &slot) ? static_cast<batch_slot*>(slot) : nullptr;
}

// Frees the slot itself and calls no dispose on items, so a slot that may hold some goes through
// steal_chain first.
void release_slot(batch_slot* slot)
{
    linked_queue_free(slot->items);
    free(slot->key);
    free(slot);
}

// New slot entered into the map; null when it cannot be set up.
batch_slot* make_slot(batch_queue* queue, const char* key)
{
    // The zeroed memory leaves next null and in_ring 0: a new slot starts outside the ring and is
    // linked after its first push.
    auto* slot = static_cast<batch_slot*>(TV_CHECKED(calloc(1, sizeof(batch_slot))));
    slot->key = TV_CHECKED(strdup(key));
    slot->items = linked_queue_init();
    if (!slot->items || hm_put(&queue->slots, key, slot) < 0)
    {
        release_slot(slot);
        return nullptr;
    }
    return slot;
}

// Appends behind the tail, so agents are served in the order they became non-empty. The caller
// holds the queue lock and has checked that the slot is not linked yet.
void link_slot(batch_queue* queue, batch_slot* slot)
{
    if (!queue->ring_head)
    {
        // A lone slot points to itself, which keeps the ring circular from the start.
        slot->next = slot;
        queue->ring_head = queue->ring_tail = queue->cursor = queue->cursor_prev = slot;
    }
    else
    {
        slot->next = queue->ring_head;
        queue->ring_tail->next = slot;
        queue->ring_tail = slot;
        // With the cursor at the head, its predecessor is the tail, and the tail has just changed.
        // In a ring A, B with the cursor at A, adding C moves cursor_prev from B to C.
        if (queue->cursor == queue->ring_head)
        {
            queue->cursor_prev = slot;
        }
    }
    in_ring(slot) = 1;
    ++queue->ring_size;
}

// Takes a slot out of the circular list under the queue lock; predecessor must be the slot whose
// next is this one. Example: in A, B, C with the cursor at A, removing A with predecessor C makes
// B both head and cursor, while C stays tail and now points to B.
void unlink_slot(batch_queue* queue, batch_slot* slot, batch_slot* predecessor)
{
    // Only a ring of one slot has a slot that precedes itself, so the ring becomes empty. The null
    // cursor is what makes drains wait.
    if (predecessor == slot)
    {
        queue->ring_head = queue->ring_tail = queue->cursor = queue->cursor_prev = nullptr;
        queue->ring_size = 0;
    }
    else
    {
        predecessor->next = slot->next;
        if (queue->ring_head == slot)
        {
            queue->ring_head = slot->next;
        }
        if (queue->cursor == slot)
        {
            queue->cursor = slot->next;
        }
        if (queue->ring_tail == slot)
        {
            queue->ring_tail = predecessor;
        }
        if (queue->cursor_prev == slot)
        {
            queue->cursor_prev = predecessor;
        }
        if (queue->ring_size > 0)
        {
            --queue->ring_size;
        }
    }
    slot->next = nullptr;
    in_ring(slot) = 0;
}

// Detaches the whole pending list; the caller holds the slot's list lock.
linked_queue_node* take_chain(batch_slot* slot)
{
    // Resetting first, last and elements together makes the next push see an empty list, and so
    // link the slot again.
    linked_queue_node* first = slot->items->first;
    slot->items->first = slot->items->last = nullptr;
    slot->items->elements = 0;
    return first;
}

// What a detached chain held, so that the caller can take it off the queue's counters in one step.
struct ChainTotals
{
    uint64_t items = 0;
    uint64_t bytes = 0;
};

// Hands every item of a detached chain to handle, measuring first, and frees the nodes.
template <typename Handle>
ChainTotals consume_chain(linked_queue_node* node, size_t (*measure)(const void*), Handle handle)
{
    ChainTotals totals;
    while (node)
    {
        // Saved first, because the node is freed before the loop moves on.
        linked_queue_node* next = node->next;
        // Measured before handle runs, since handle may free the item.
        if (measure && node->data)
        {
            totals.bytes += measure(node->data);
        }
        handle(node->data);
        ++totals.items;
        free(node);
        node = next;
    }
    return totals;
}

// Holds the list lock just long enough to detach the chain, so dispose runs without it. Without a
// dispose function the nodes are freed and the items are left alone.
void steal_chain(batch_slot* slot, void (*dispose)(void*), size_t (*measure)(const void*), ChainTotals* totals)
{
    sync_lock(&slot->items->lock);
    linked_queue_node* chain = take_chain(slot);
    sync_unlock(&slot->items->lock);
    ChainTotals stolen = consume_chain(chain, measure,
                                       [dispose](void* item)
                                       {
                                           if (dispose)
                                           {
                                               dispose(item);
                                           }
                                       });
    if (totals)
    {
        *totals = stolen;
    }
}
} // namespace

// Returns null when the map cannot be set up. A capacity of 0 means no limit, and the zeroed
// fields leave the other limits and both callbacks off until they are set.
batch_queue* batch_queue_init(size_t capacity)
{
    auto* queue = static_cast<batch_queue*>(TV_CHECKED(calloc(1, sizeof(batch_queue))));
    if (hm_init(&queue->slots, kSlotMapCapacity) != 0)
    {
        free(queue);
        return nullptr;
    }
    queue->capacity = capacity;
    sync_mutex_init(&queue->lock);
    sync_cond_init(&queue->available);
    return queue;
}

// Takes no queue lock, so no other thread may still be using the queue or waiting on it. Items
// still queued go to dispose; the counters are not updated, as they go away with the queue.
void batch_queue_free(batch_queue* queue)
{
    if (!queue)
    {
        return;
    }
    hm_iter it {&queue->slots, 0};
    void* slot = nullptr;
    while (hm_iter_next(&it, nullptr, &slot))
    {
        steal_chain(static_cast<batch_slot*>(slot), queue->dispose, nullptr, nullptr);
        release_slot(static_cast<batch_slot*>(slot));
    }
    hm_free(&queue->slots);
    sync_cond_destroy(&queue->available);
    sync_mutex_destroy(&queue->lock);
    free(queue);
}

namespace
{
// Reads or sets fields under the queue lock; a null queue gives the fallback.
template <typename T, typename Access>
T under_lock(batch_queue* queue, T fallback, Access access)
{
    if (!queue)
    {
        return fallback;
    }
    sync_lock(&queue->lock);
    T value = access(*queue);
    sync_unlock(&queue->lock);
    return value;
}
} // namespace

// The function runs for items left at batch_queue_free and for those of a dropped agent. Drained
// items go to the drain callback instead.
void batch_queue_set_dispose(batch_queue* queue, void (*dispose)(void* item))
{
    under_lock(queue, 0, [dispose](batch_queue& q) { return (q.dispose = dispose, 0); });
}

// Zero lifts the limit. A lower value removes nothing already queued; it only refuses further
// items.
void batch_queue_set_agent_max(batch_queue* queue, size_t agent_max)
{
    under_lock(queue, 0, [agent_max](batch_queue& q) { return (q.agent_max = agent_max, 0); });
}

// Takes effect only together with a get_item_bytes function, because unmeasured items are never
// compared with it. Zero lifts the limit.
void batch_queue_set_bytes_limit(batch_queue* queue, size_t bytes_limit)
{
    under_lock(queue, 0, [bytes_limit](batch_queue& q) { return (q.bytes_limit = bytes_limit, 0); });
}

// Set it before the first enqueue and keep it: bytes are added with it on enqueue and subtracted
// with it on drain or drop, so both calls must give the same size for an item.
void batch_queue_set_get_item_bytes(batch_queue* queue, size_t (*get_item_bytes)(const void* item))
{
    under_lock(queue, 0, [get_item_bytes](batch_queue& q) { return (q.get_item_bytes = get_item_bytes, 0); });
}

// Returns 0, or -EINVAL, -ENOSPC or -ENOMEM. On an error the item was neither stored nor disposed
// of and still belongs to the caller. Locks are taken in the order queue, then list, and the list
// lock is released before the queue lock is taken again for linking.
int batch_queue_enqueue_ex(batch_queue* queue, const char* agent_key, void* item)
{
    if (!queue || !agent_key || !item)
    {
        return -EINVAL;
    }

    // Reserve first and roll back, so concurrent enqueues never pass the capacity.
    auto total = counter(queue->total_items);
    // With capacity 10 and 10 items counted, this gives 11, which is over the limit, so the
    // reservation is taken back.
    uint64_t reserved = total.fetch_add(1) + 1;
    if (queue->capacity != 0 && reserved > queue->capacity)
    {
        total.fetch_sub(1);
        return -ENOSPC;
    }

    sync_lock(&queue->lock);
    batch_slot* slot = find_slot(queue, agent_key);
    if (!slot && !(slot = make_slot(queue, agent_key)))
    {
        sync_unlock(&queue->lock);
        total.fetch_sub(1);
        return -ENOMEM;
    }
    // Taken before the queue lock is released, so that batch_queue_drop_agent cannot free the slot
    // in between.
    sync_lock(&slot->items->lock);
    size_t (*measure)(const void*) = queue->get_item_bytes;
    uint64_t agent_max = queue->agent_max;
    uint64_t bytes_limit = queue->bytes_limit;
    sync_unlock(&queue->lock);

    // Undoes the item reservation and releases the list lock; bytes already added must be taken
    // back before calling it.
    auto refuse = [&]
    {
        sync_unlock(&slot->items->lock);
        total.fetch_sub(1);
        return -ENOSPC;
    };

    auto bytes = counter(queue->bytes_used);
    uint64_t size = 0;
    if (measure)
    {
        size = measure(item);
        if (bytes_limit == 0)
        {
            bytes.fetch_add(size);
        }
        else
        {
            if (size > bytes_limit)
            {
                return refuse();
            }
            uint64_t before = bytes.fetch_add(size);
            // With a limit of 100, 90 bytes used and a size of 20, only 10 are left and the item
            // is refused. Testing before >= bytes_limit first keeps the unsigned subtraction from
            // wrapping.
            if (before >= bytes_limit || bytes_limit - before < size)
            {
                bytes.fetch_sub(size);
                return refuse();
            }
        }
    }

    if (agent_max != 0 && slot->items->elements >= agent_max)
    {
        bytes.fetch_sub(size);
        return refuse();
    }

    // Only the push that turns an empty list into a non-empty one links the slot; later pushes
    // rely on that one.
    bool was_empty = slot->items->elements == 0;
    linked_queue_push(slot->items, item);
    sync_unlock(&slot->items->lock);
    if (!was_empty)
    {
        return 0; // in the ring already, or being drained
    }

    sync_lock(&queue->lock);
    // The agent may have been dropped meanwhile: link only the slot the map still holds.
    if (find_slot(queue, agent_key) == slot && in_ring(slot).load() == 0)
    {
        link_slot(queue, slot);
        sync_signal(&queue->available);
    }
    sync_unlock(&queue->lock);
    return 0;
}

// Takes the agent at the cursor out of the ring and passes its whole batch to callback in list
// order. A null deadline waits without end; 0 comes back on a timeout or a null queue or callback.
// The callback runs with no queue or list lock held and receives each item, as only the nodes are
// freed here.
size_t batch_queue_drain_next_ex(batch_queue* queue, const struct timespec* deadline, batch_queue_drain_fn callback,
                                 void* data, const char** out_key)
{
    if (!queue || !callback)
    {
        return 0;
    }
    sync_lock(&queue->lock);
    // Checked again after each wake-up, since another drain may have taken the slot first.
    while (!queue->cursor)
    {
        if (!deadline)
        {
            sync_wait(&queue->available, &queue->lock);
        }
        else if (sync_timedwait(&queue->available, &queue->lock, deadline) != 0 && !queue->cursor)
        {
            sync_unlock(&queue->lock);
            return 0;
        }
    }

    batch_slot* slot = queue->cursor;
    if (!queue->cursor_prev)
    {
        queue->cursor_prev = queue->ring_tail;
    }
    unlink_slot(queue, slot, queue->cursor_prev);
    // The key is lent, not copied: it lives until the agent is dropped or the queue is freed.
    if (out_key)
    {
        *out_key = slot->key;
    }

    // Locking the list before letting go of the queue keeps the slot alive until its chain is
    // detached.
    sync_lock(&slot->items->lock);
    size_t (*measure)(const void*) = queue->get_item_bytes;
    sync_unlock(&queue->lock);
    linked_queue_node* chain = take_chain(slot);
    sync_unlock(&slot->items->lock);

    ChainTotals drained = consume_chain(chain, measure, [&](void* item) { callback(item, data); });
    // Lowered only after the callbacks, so items being handled still count against the capacity.
    counter(queue->total_items).fetch_sub(drained.items);
    counter(queue->bytes_used).fetch_sub(drained.bytes);
    return drained.items;
}

// Looks at the ring, not at the item count: it can give 1 while a drained batch is still being
// handled. A null queue counts as empty.
int batch_queue_empty(batch_queue* queue)
{
    return under_lock(queue, 1, [](batch_queue& q) { return q.ring_head == nullptr ? 1 : 0; });
}

size_t batch_queue_ring_size(batch_queue* queue)
{
    return under_lock(queue, size_t {0}, [](batch_queue& q) { return static_cast<size_t>(q.ring_size); });
}

// Read without the lock, so it may include reservations about to be rolled back and items in a
// running drain.
size_t batch_queue_size(const batch_queue* queue)
{
    return queue ? counter(queue->total_items).load() : 0;
}

size_t batch_queue_bytes(const batch_queue* queue)
{
    return queue ? counter(queue->bytes_used).load() : 0;
}

size_t batch_queue_agent_size(batch_queue* queue, const char* agent_key)
{
    if (!queue || !agent_key)
    {
        return 0;
    }
    sync_lock(&queue->lock);
    batch_slot* slot = find_slot(queue, agent_key);
    if (!slot)
    {
        sync_unlock(&queue->lock);
        return 0;
    }
    sync_lock(&slot->items->lock);
    sync_unlock(&queue->lock);
    size_t size = slot->items->elements;
    sync_unlock(&slot->items->lock);
    return size;
}

// Returns 1 when the agent had a slot, even an empty one, and 0 otherwise.
int batch_queue_drop_agent(batch_queue* queue, const char* agent_key)
{
    if (!queue || !agent_key)
    {
        return 0;
    }
    sync_lock(&queue->lock);
    batch_slot* slot = find_slot(queue, agent_key);
    if (!slot)
    {
        sync_unlock(&queue->lock);
        return 0;
    }
    if (in_ring(slot).load() == 1)
    {
        // The ring is singly linked, so the predecessor is found by walking. For a lone slot the
        // walk stops at once with the slot itself, the case unlink_slot tests for.
        batch_slot* predecessor = queue->ring_head;
        while (predecessor->next != slot)
        {
            predecessor = predecessor->next;
        }
        unlink_slot(queue, slot, predecessor);
    }
    hm_remove(&queue->slots, agent_key);
    // An enqueue still appending to this slot finishes first.
    sync_lock(&slot->items->lock);
    sync_unlock(&slot->items->lock);
    void (*dispose)(void*) = queue->dispose;
    size_t (*measure)(const void*) = queue->get_item_bytes;
    sync_unlock(&queue->lock);

    ChainTotals dropped;
    // The slot is now out of both ring and map, so dispose can run without the queue lock.
    steal_chain(slot, dispose, measure, &dropped);
    counter(queue->total_items).fetch_sub(dropped.items);
    counter(queue->bytes_used).fetch_sub(dropped.bytes);
    release_slot(slot);
    return 1;
}
