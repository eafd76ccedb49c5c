// TVHash of hash_op.cpp, portald's tables of groups, pending data and agents.
#pragma once
// String-keyed hash table with separate chaining and its own read-write lock.
// Plain functions take no lock; the _ex forms take the table's lock.
#include <cstdint>
#include <pthread.h>

typedef struct TVHashNode
{
    struct TVHashNode* next;
    struct TVHashNode* prev;
    char* key;
    void* data;
} TVHashNode;

typedef struct TVHash
{
    uint32_t bucket_count;
    uint32_t hash_seed;
    uint32_t hash_multiplier;
    pthread_rwlock_t lock;
    uint32_t element_count;
    void (*free_data)(void* data);
    // bucket_count + 1 chain heads; the last one is never hashed to.
    TVHashNode** rows;
} TVHash;

// Callback of TVHash_It: the row's head, the walk's current node and the caller's data.
// A callback that unlinks the current node stores the node to visit next into *node.
typedef void (*TVHash_iterator)(TVHashNode** row, TVHashNode** node, void* data);

TVHash* TVHash_Create(void);
int TVHash_SetFreeData(TVHash* self, void (*free_data)(void* data));

// Rehashes into the next prime at or above new_size rows; 1 also when already that large.
int TVHash_setSize(TVHash* self, uint32_t new_size);
int TVHash_setSize_ex(TVHash* self, uint32_t new_size);

// 2 added, 1 already present (data overwritten when overwrite is set), 0 allocation failure.
int _TVHash_Add(TVHash* self, const char* key, void* data, int overwrite);
int TVHash_Add(TVHash* self, const char* key, void* data);
int TVHash_Set(TVHash* self, const char* key, void* data);
int TVHash_Add_ex(TVHash* self, const char* key, void* data);
int TVHash_Set_ex(TVHash* self, const char* key, void* data);

// 1 when present: the previous data go to free_data; 0 when absent (nothing added).
int TVHash_Update(TVHash* self, const char* key, void* data);
int TVHash_Update_ex(TVHash* self, const char* key, void* data);

void* TVHash_Get(const TVHash* self, const char* key);
void* TVHash_Get_ex(TVHash* self, const char* key);
// Runs dup_data on the key's data (null when absent) with the read lock held.
void* TVHash_Get_ex_dup(TVHash* self, const char* key, void* (*dup_data)(const void* data));
uint32_t TVHash_Get_Elem_ex(TVHash* self);

// Unlinks the key and hands its data back unreleased; null when absent.
void* TVHash_Delete(TVHash* self, const char* key);
void* TVHash_Delete_ex(TVHash* self, const char* key);

// Integer keys are their decimal text.
int TVHash_AddInt_ex(TVHash* self, int key, void* data);
void* TVHash_GetInt_ex(TVHash* self, int key);
void* TVHash_DeleteInt_ex(TVHash* self, int key);

// The key is lower-cased first; the plain operations are case-sensitive.
int TVHash_AddLower_ex(TVHash* self, const char* key, void* data);
void* TVHash_GetLower_ex(TVHash* self, const char* key);
void* TVHash_DeleteLower_ex(TVHash* self, const char* key);

// Same rows, seeds and free_data; key copies of its own, data shared with the source.
TVHash* TVHash_Duplicate(const TVHash* source);
TVHash* TVHash_Duplicate_ex(TVHash* source);

// Node walk; a caller that deletes the current node fetches the next one first.
TVHashNode* TVHash_Begin(const TVHash* self, uint32_t* index);
TVHashNode* TVHash_Begin_ex(TVHash* self, uint32_t* index);
TVHashNode* TVHash_Next(const TVHash* self, uint32_t* index, const TVHashNode* current);

void TVHash_It(TVHash* self, void* data, TVHash_iterator iterator);
// mode 0 read lock, 1 write lock, 2 write lock and a one-second pause first; others do nothing.
void TVHash_It_ex(TVHash* self, int mode, void* data, TVHash_iterator iterator);

uint32_t TVHash_KeyIndex(const TVHash* self, const char* key);

// Both return null.
TVHash* TVHash_Free(TVHash* self);
TVHash* TVHash_FreeWithCleaner(TVHash* self, void (*cleaner)(void* data));
