// The small map of hashmap_op.cpp, the batch queue's index of agents.
#pragma once
// Small open-addressing string map (linear probing, FNV-1a, tombstones) without a lock.
// Keys are copied; values stay the caller's. A zero-filled record is an empty map.
#include <cstdint>

typedef struct hm_entry
{
    char* key;
    void* value;
} hm_entry;

typedef struct hm
{
    hm_entry* entries;
    uint64_t capacity;
    uint64_t count;
    uint64_t tombstones;
} hm;

typedef struct hm_iter
{
    const hm* map;
    uint64_t index;
} hm_iter;

// Capacity: the smallest power of two at least 16 and at least the wanted one. -1 for a null map.
int hm_init(hm* map, uint64_t capacity);
// 0 inserted, 1 replaced (the stored key stays), -1 for a null map or key.
int hm_put(hm* map, const char* key, void* value);
// 1 found (value stored when out is given), 0 otherwise.
int hm_get(const hm* map, const char* key, void** value);
// 1 removed, 0 absent.
int hm_remove(hm* map, const char* key);
// 1 with the next live entry in slot order, 0 at the end.
int hm_iter_next(hm_iter* iter, const char** key, void** value);
// Frees the key copies and the entries and zeroes the record.
void hm_free(hm* map);
