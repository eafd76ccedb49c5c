// A small string map with open addressing and no lock, for the batch queue's
// index of agents.
#include <shared/hashmap_op.h>

#include <cstring>

#include "sync_checked.h"

namespace
{
// Maps copied string keys to value pointers in one array, searched slot by slot from the key's
// hash. The capacity is 16 doubled as often as needed, so a mask can replace the remainder. A slot
// is empty, live or a tombstone left by hm_remove; probes walk over tombstones and stop at an
// empty slot. hm_put grows the array before it fills, which keeps such a slot available. Values
// are never freed here, and callers bring their own locking.
constexpr uint64_t kMinCapacity = 16;
constexpr uint64_t kOffsetBasis = 0x14650FB0739D0383ULL;
constexpr uint64_t kPrime = 0x100000001B3ULL;

// An address that strdup does not return. It may be compared but never read, hence the checks
// before each strcmp.
char* const kTombstone = reinterpret_cast<char*>(~uintptr_t {0});

uint64_t fnv1a(const char* key)
{
    uint64_t h = kOffsetBasis;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(key); *c; ++c)
    {
        h = (h ^ *c) * kPrime;
    }
    return h;
}

bool is_live(const hm_entry& entry)
{
    return entry.key && entry.key != kTombstone;
}

// Slot of the key, or -1 when absent; the probe ends at the first empty slot.
int64_t find_slot(const hm* map, const char* key)
{
    uint64_t mask = map->capacity - 1;
    for (uint64_t slot = fnv1a(key) & mask;; slot = (slot + 1) & mask)
    {
        const hm_entry& entry = map->entries[slot];
        if (!entry.key)
        {
            return -1;
        }
        if (entry.key != kTombstone && strcmp(entry.key, key) == 0)
        {
            return static_cast<int64_t>(slot);
        }
    }
}

// Doubles the array and leaves the tombstones behind. Key pointers move over without copying, and
// as keys are unique the first empty slot will do.
void hm_rehash(hm* map)
{
    uint64_t capacity = map->capacity * 2;
    auto* entries = static_cast<hm_entry*>(TV_CHECKED(calloc(capacity, sizeof(hm_entry))));
    uint64_t mask = capacity - 1;
    uint64_t count = 0;
    for (uint64_t i = 0; i < map->capacity; ++i)
    {
        const hm_entry& entry = map->entries[i];
        if (!is_live(entry))
        {
            continue;
        }
        uint64_t slot = fnv1a(entry.key) & mask;
        while (entries[slot].key)
        {
            slot = (slot + 1) & mask;
        }
        entries[slot] = entry;
        ++count;
    }
    free(map->entries);
    map->entries = entries;
    map->capacity = capacity;
    map->count = count;
    map->tombstones = 0;
}
} // namespace

// Rounds up by doubling, so 100 gives 128. Existing entries are not released, so the map must be
// new or freed.
int hm_init(hm* map, uint64_t capacity)
{
    if (!map)
    {
        return -1;
    }
    uint64_t size = kMinCapacity;
    while (size < capacity)
    {
        size *= 2;
    }
    map->entries = static_cast<hm_entry*>(TV_CHECKED(calloc(size, sizeof(hm_entry))));
    map->capacity = size;
    map->count = 0;
    map->tombstones = 0;
    return 0;
}

// Returns 0 for a new key, 1 when a present key got the new value, and -1 for a null map or key.
int hm_put(hm* map, const char* key, void* value)
{
    if (!map || !key)
    {
        return -1;
    }
    // A zero-filled record would probe an empty array.
    if (map->capacity == 0)
    {
        hm_init(map, kMinCapacity);
    }
    // Tombstones count as used because they lengthen probes too. With 16 slots the array doubles
    // once 12 are used: 4*12 = 3*16.
    if (4 * (map->count + map->tombstones) >= 3 * map->capacity)
    {
        hm_rehash(map);
    }

    uint64_t mask = map->capacity - 1;
    hm_entry* tombstone = nullptr;
    uint64_t slot = fnv1a(key) & mask;
    for (; map->entries[slot].key; slot = (slot + 1) & mask)
    {
        hm_entry& entry = map->entries[slot];
        if (entry.key == kTombstone)
        {
            if (!tombstone)
            {
                // The first tombstone can be reused, but the probe goes on, since the key may sit
                // further along.
                tombstone = &entry;
            }
        }
        else if (strcmp(entry.key, key) == 0)
        {
            entry.value = value;
            return 1;
        }
    }

    hm_entry* target = &map->entries[slot];
    if (tombstone)
    {
        target = tombstone;
        if (map->tombstones > 0)
        {
            --map->tombstones;
        }
    }
    target->key = TV_CHECKED(strdup(key));
    target->value = value;
    ++map->count;
    return 0;
}

// value may be null to test for presence only; it stays untouched when the key is missing.
int hm_get(const hm* map, const char* key, void** value)
{
    if (!map || !key || map->capacity == 0)
    {
        return 0;
    }
    int64_t slot = find_slot(map, key);
    if (slot < 0)
    {
        return 0;
    }
    if (value)
    {
        *value = map->entries[slot].value;
    }
    return 1;
}

int hm_remove(hm* map, const char* key)
{
    if (!map || !key || map->capacity == 0 || map->count == 0)
    {
        return 0;
    }
    int64_t slot = find_slot(map, key);
    if (slot < 0)
    {
        return 0;
    }
    hm_entry& entry = map->entries[slot];
    free(entry.key);
    // An empty slot here would cut off keys that were placed past it while probing.
    entry.key = kTombstone;
    entry.value = reinterpret_cast<void*>(~uintptr_t {0});
    --map->count;
    ++map->tombstones;
    return 1;
}

// The index already points past the entry returned, so removing that key leaves the walk intact,
// whereas an hm_put that grows the array moves entries. The returned key still belongs to the map.
int hm_iter_next(hm_iter* iter, const char** key, void** value)
{
    if (!iter || !iter->map)
    {
        return 0;
    }
    const hm* map = iter->map;
    while (iter->index < map->capacity)
    {
        const hm_entry& entry = map->entries[iter->index++];
        if (is_live(entry))
        {
            if (key)
            {
                *key = entry.key;
            }
            if (value)
            {
                *value = entry.value;
            }
            return 1;
        }
    }
    return 0;
}

// Leaves a cleared map that hm_put can set up again.
void hm_free(hm* map)
{
    if (!map)
    {
        return;
    }
    for (uint64_t i = 0; i < map->capacity; ++i)
    {
        if (is_live(map->entries[i]))
        {
            free(map->entries[i].key);
        }
    }
    free(map->entries);
    *map = hm {};
}
