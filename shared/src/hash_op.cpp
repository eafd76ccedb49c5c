// A string-keyed hash table with separate chaining and its own read-write lock,
// for the agent-communication daemon's tables and the module host.
#include <shared/hash_op.h>
#include <shared/prime_op.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <thread>

#include "sync_checked.h"

namespace
{
// Stores data pointers under copied string keys in an array of doubly linked chains. A key's text
// is hashed with the table's own seed and multiplier, and the remainder by bucket_count picks its
// row. One spare row past those takes nodes without a key, which no lookup reaches. The plain
// calls take no lock, so their caller must keep other threads out; those with _ex in their names
// hold the table's lock for the same work. Values are released only through free_data or a cleaner
// handed in.
constexpr uint32_t kInitialRows = 32;

// Each step multiplies the running value and adds the byte, wrapping modulo 2^32. With seed 5 and
// multiplier 7, "ab" gives 5*7+97 = 132, then 132*7+98 = 1022; with 37 buckets that is row 23.
uint32_t hash_key(uint32_t seed, uint32_t multiplier, const char* key)
{
    uint32_t h = seed;
    for (const char* c = key; *c; ++c)
    {
        // Bytes count as signed: 0x80 to 0xFF add b - 256.
        h = h * multiplier + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
    }
    return h;
}

uint32_t row_of(const TVHash* self, const char* key)
{
    return hash_key(self->hash_seed, self->hash_multiplier, key) % self->bucket_count;
}

TVHashNode* find_node(const TVHash* self, const char* key)
{
    for (TVHashNode* node = self->rows[row_of(self, key)]; node; node = node->next)
    {
        if (node->key && strcmp(node->key, key) == 0)
        {
            return node;
        }
    }
    return nullptr;
}

void unlink_node(TVHash* self, uint32_t row, TVHashNode* node)
{
    if (node->prev)
    {
        node->prev->next = node->next;
    }
    else
    {
        self->rows[row] = node->next;
    }
    if (node->next)
    {
        node->next->prev = node->prev;
    }
}

// Ends the whole table, lock included, so no other thread may still be using it. The cleaner sees
// only non-null data; a null cleaner leaves the values alone.
void free_rows(TVHash* self, void (*cleaner)(void* data))
{
    // The bound includes bucket_count, because the array has one row more than the hash can pick.
    for (uint32_t row = 0; row <= self->bucket_count; ++row)
    {
        TVHashNode* node = self->rows[row];
        while (node)
        {
            TVHashNode* next = node->next;
            free(node->key);
            if (node->data && cleaner)
            {
                cleaner(node->data);
            }
            free(node);
            node = next;
        }
    }
    free(self->rows);
    sync_checked::report(pthread_rwlock_destroy(&self->lock), "pthread_rwlock_destroy", SYNC_SITE);
    free(self);
}

// Decimal text of a key: "%d" needs at most 11 characters.
struct IntKey
{
    char text[12];
    explicit IntKey(int key) { snprintf(text, sizeof(text), "%d", key); }
};

// Lower-cased copy of a key that lives as long as this object. Copying is deleted because two
// objects would free the same text.
struct LowerKey
{
    char* text;
    explicit LowerKey(const char* key)
        : text(TV_CHECKED(strdup(key)))
    {
        // The cast to unsigned char keeps bytes above 0x7F inside the range tolower accepts.
        for (char* c = text; *c; ++c)
        {
            *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
        }
    }
    ~LowerKey() { free(text); }
    LowerKey(const LowerKey&) = delete;
    LowerKey& operator=(const LowerKey&) = delete;
};

uint32_t random_below(std::random_device& source, uint32_t bound)
{
    return static_cast<uint32_t>(source()) % bound;
}
} // namespace

TVHash* TVHash_Create(void)
{
    // The zero fill leaves free_data null, so values are not freed until TVHash_SetFreeData names
    // a function.
    auto* self = static_cast<TVHash*>(calloc(1, sizeof(TVHash)));
    if (!self)
    {
        return nullptr;
    }
    self->bucket_count = w_next_prime(kInitialRows);
    self->rows = static_cast<TVHashNode**>(calloc(self->bucket_count + 1, sizeof(TVHashNode*)));
    if (!self->rows)
    {
        free(self);
        return nullptr;
    }

    std::random_device source;
    self->hash_seed = w_next_prime(random_below(source, self->bucket_count));
    self->hash_multiplier = w_next_prime(random_below(source, self->bucket_count));
    sync_rwlock_init(&self->lock);
    return self;
}

int TVHash_SetFreeData(TVHash* self, void (*free_data)(void* data))
{
    self->free_data = free_data;
    return 1;
}

// Only grows: a request at or below the current bucket_count succeeds without change. On failure
// it returns 0 with the old rows still in place. Nodes are relinked, not copied, so pointers to
// them stay valid.
int TVHash_setSize(TVHash* self, uint32_t new_size)
{
    if (self->bucket_count >= new_size)
    {
        return 1;
    }
    uint32_t rows = w_next_prime(new_size);
    if (rows == 0)
    {
        return 0;
    }
    auto* heads = static_cast<TVHashNode**>(calloc(static_cast<size_t>(rows) + 1, sizeof(TVHashNode*)));
    if (!heads)
    {
        return 0;
    }

    // This copy only carries the new parameters to row_of; its lock is never taken.
    TVHash resized = *self;
    resized.bucket_count = rows;
    resized.hash_seed = w_next_prime(456 % rows);
    resized.hash_multiplier = w_next_prime(789 % rows);
    resized.rows = heads;

    // The nodes move to their new rows: a resize keeps what the table holds.
    for (uint32_t row = 0; row <= self->bucket_count; ++row)
    {
        TVHashNode* node = self->rows[row];
        while (node)
        {
            TVHashNode* next = node->next;
            // A node without a key has nothing to hash and goes to the spare last row.
            uint32_t target = node->key ? row_of(&resized, node->key) : rows;
            node->prev = nullptr;
            // Pushing at the head reverses nodes that share a row: A then B end up as B, A.
            node->next = heads[target];
            if (heads[target])
            {
                heads[target]->prev = node;
            }
            heads[target] = node;
            node = next;
        }
    }

    free(self->rows);
    self->rows = heads;
    self->bucket_count = rows;
    self->hash_seed = resized.hash_seed;
    self->hash_multiplier = resized.hash_multiplier;
    return 1;
}

int TVHash_setSize_ex(TVHash* self, uint32_t new_size)
{
    sync_wrlock(&self->lock);
    int result = TVHash_setSize(self, new_size);
    sync_rwunlock(&self->lock);
    return result;
}

// Returns 2 for a new key, 1 for a key already there and 0 when memory runs out. Overwriting does
// not pass the old value to free_data; without overwrite the new value is not taken and stays with
// the caller.
int _TVHash_Add(TVHash* self, const char* key, void* data, int overwrite)
{
    if (TVHashNode* present = find_node(self, key))
    {
        if (overwrite)
        {
            present->data = data;
        }
        return 1;
    }

    auto* node = static_cast<TVHashNode*>(calloc(1, sizeof(TVHashNode)));
    if (!node)
    {
        mdebug1("hash_op: calloc() failed!");
        return 0;
    }
    node->key = strdup(key);
    if (!node->key)
    {
        free(node);
        mdebug1("hash_op: strdup() failed!");
        return 0;
    }
    node->data = data;

    uint32_t row = row_of(self, key);
    node->next = self->rows[row];
    if (node->next)
    {
        node->next->prev = node;
    }
    self->rows[row] = node;
    ++self->element_count;
    return 2;
}

int TVHash_Add(TVHash* self, const char* key, void* data)
{
    return _TVHash_Add(self, key, data, 0);
}

int TVHash_Set(TVHash* self, const char* key, void* data)
{
    return _TVHash_Add(self, key, data, 1);
}

int TVHash_Add_ex(TVHash* self, const char* key, void* data)
{
    sync_wrlock(&self->lock);
    int result = _TVHash_Add(self, key, data, 0);
    sync_rwunlock(&self->lock);
    return result;
}

int TVHash_Set_ex(TVHash* self, const char* key, void* data)
{
    sync_wrlock(&self->lock);
    int result = _TVHash_Add(self, key, data, 1);
    sync_rwunlock(&self->lock);
    return result;
}

// Changes only a key that exists and returns 0 otherwise. Unlike TVHash_Set, it releases the old
// value through free_data.
int TVHash_Update(TVHash* self, const char* key, void* data)
{
    TVHashNode* node = find_node(self, key);
    if (!node)
    {
        return 0;
    }
    if (node->data && self->free_data)
    {
        self->free_data(node->data);
    }
    node->data = data;
    return 1;
}

int TVHash_Update_ex(TVHash* self, const char* key, void* data)
{
    sync_wrlock(&self->lock);
    int result = TVHash_Update(self, key, data);
    sync_rwunlock(&self->lock);
    return result;
}

// A null result means either a missing key or a key stored with null data.
void* TVHash_Get(const TVHash* self, const char* key)
{
    TVHashNode* node = find_node(self, key);
    return node ? node->data : nullptr;
}

void* TVHash_Get_ex(TVHash* self, const char* key)
{
    sync_rdlock(&self->lock);
    void* data = TVHash_Get(self, key);
    sync_rwunlock(&self->lock);
    return data;
}

// dup_data runs under the read lock, so no writer that takes the lock can release the value during
// the copy. It is called with null when the key is missing.
void* TVHash_Get_ex_dup(TVHash* self, const char* key, void* (*dup_data)(const void* data))
{
    sync_rdlock(&self->lock);
    void* copy = dup_data(TVHash_Get(self, key));
    sync_rwunlock(&self->lock);
    return copy;
}

uint32_t TVHash_Get_Elem_ex(TVHash* self)
{
    sync_rdlock(&self->lock);
    uint32_t count = self->element_count;
    sync_rwunlock(&self->lock);
    return count;
}

// Hands the value back without calling free_data, so releasing it is up to the caller.
void* TVHash_Delete(TVHash* self, const char* key)
{
    TVHashNode* node = find_node(self, key);
    if (!node)
    {
        return nullptr;
    }
    // The row is worked out before the key is freed, so the caller may pass the node's own key.
    unlink_node(self, row_of(self, key), node);
    void* data = node->data;
    free(node->key);
    free(node);
    --self->element_count;
    return data;
}

void* TVHash_Delete_ex(TVHash* self, const char* key)
{
    sync_wrlock(&self->lock);
    void* data = TVHash_Delete(self, key);
    sync_rwunlock(&self->lock);
    return data;
}

// Integer and string keys share one space: 42 and "42" name the same entry.
int TVHash_AddInt_ex(TVHash* self, int key, void* data)
{
    return TVHash_Add_ex(self, IntKey(key).text, data);
}

void* TVHash_GetInt_ex(TVHash* self, int key)
{
    return TVHash_Get_ex(self, IntKey(key).text);
}

void* TVHash_DeleteInt_ex(TVHash* self, int key)
{
    return TVHash_Delete_ex(self, IntKey(key).text);
}

// "Agent" and "AGENT" meet in one entry. A key added with capitals through TVHash_Add is out of
// reach for the Lower calls.
int TVHash_AddLower_ex(TVHash* self, const char* key, void* data)
{
    return TVHash_Add_ex(self, LowerKey(key).text, data);
}

void* TVHash_GetLower_ex(TVHash* self, const char* key)
{
    return TVHash_Get_ex(self, LowerKey(key).text);
}

void* TVHash_DeleteLower_ex(TVHash* self, const char* key)
{
    return TVHash_Delete_ex(self, LowerKey(key).text);
}

// Copies keys and nodes but not values: both tables then hold the same data pointers. Seed,
// multiplier and bucket_count are taken over, so each node keeps its row without rehashing.
TVHash* TVHash_Duplicate(const TVHash* source)
{
    auto* self = static_cast<TVHash*>(TV_CHECKED(calloc(1, sizeof(TVHash))));
    self->bucket_count = source->bucket_count;
    self->hash_seed = source->hash_seed;
    self->hash_multiplier = source->hash_multiplier;
    self->free_data = source->free_data;
    self->element_count = source->element_count;
    self->rows = static_cast<TVHashNode**>(TV_CHECKED(calloc(self->bucket_count + 1, sizeof(TVHashNode*))));
    sync_rwlock_init(&self->lock);

    for (uint32_t row = 0; row <= source->bucket_count; ++row)
    {
        TVHashNode* last = nullptr;
        for (const TVHashNode* node = source->rows[row]; node; node = node->next)
        {
            auto* copy = static_cast<TVHashNode*>(TV_CHECKED(calloc(1, sizeof(TVHashNode))));
            copy->key = node->key ? TV_CHECKED(strdup(node->key)) : nullptr;
            copy->data = node->data;
            copy->prev = last;
            if (last)
            {
                last->next = copy;
            }
            else
            {
                self->rows[row] = copy;
            }
            last = copy;
        }
    }
    return self;
}

TVHash* TVHash_Duplicate_ex(TVHash* source)
{
    sync_rdlock(&source->lock);
    TVHash* copy = TVHash_Duplicate(source);
    sync_rwunlock(&source->lock);
    return copy;
}

namespace
{
// Moves index forward to the first row whose head has a key. When none is left, index ends at
// bucket_count + 1 and the result is null.
TVHashNode* first_from(const TVHash* self, uint32_t* index)
{
    for (; *index <= self->bucket_count; ++*index)
    {
        TVHashNode* head = self->rows[*index];
        if (head && head->key)
        {
            return head;
        }
    }
    return nullptr;
}
} // namespace

TVHashNode* TVHash_Begin(const TVHash* self, uint32_t* index)
{
    *index = 0;
    if (!self)
    {
        return nullptr;
    }
    return first_from(self, index);
}

TVHashNode* TVHash_Begin_ex(TVHash* self, uint32_t* index)
{
    if (!self)
    {
        *index = 0;
        return nullptr;
    }
    sync_wrlock(&self->lock);
    TVHashNode* node = TVHash_Begin(self, index);
    sync_rwunlock(&self->lock);
    return node;
}

// index must be the one set by TVHash_Begin, and current must still be allocated because its link
// is read here.
TVHashNode* TVHash_Next(const TVHash* self, uint32_t* index, const TVHashNode* current)
{
    if (current && current->next)
    {
        return current->next;
    }
    ++*index;
    return first_from(self, index);
}

// The callback may remove the node if it also moves the node pointer on. With a chain A, B, a
// callback that removes A and sets the pointer to B gets B next, with nothing skipped.
void TVHash_It(TVHash* self, void* data, TVHash_iterator iterator)
{
    for (uint32_t row = 0; row < self->bucket_count; ++row)
    {
        TVHashNode* node = self->rows[row];
        while (node && node->key)
        {
            TVHashNode* visited = node;
            iterator(&self->rows[row], &node, data);
            // An unchanged pointer means the node is still there, so its link can be followed.
            if (node == visited)
            {
                node = node->next;
            }
        }
    }
}

// Mode 0 shares the lock with readers; 1 and 2 exclude everyone, and 2 also sleeps one second with
// the lock held. Another mode returns without calling the iterator. The callback must not call an
// _ex function on this table.
void TVHash_It_ex(TVHash* self, int mode, void* data, TVHash_iterator iterator)
{
    switch (mode)
    {
        case 0: sync_rdlock(&self->lock); break;
        case 1: sync_wrlock(&self->lock); break;
        case 2:
            sync_wrlock(&self->lock);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            break;
        default: return;
    }
    TVHash_It(self, data, iterator);
    sync_rwunlock(&self->lock);
}

// The result holds only until the table is resized.
uint32_t TVHash_KeyIndex(const TVHash* self, const char* key)
{
    return row_of(self, key);
}

TVHash* TVHash_Free(TVHash* self)
{
    if (self)
    {
        free_rows(self, self->free_data);
    }
    return nullptr;
}

// The given cleaner takes the place of free_data; with null the values survive the table.
TVHash* TVHash_FreeWithCleaner(TVHash* self, void (*cleaner)(void* data))
{
    if (self)
    {
        free_rows(self, cleaner);
    }
    return nullptr;
}
