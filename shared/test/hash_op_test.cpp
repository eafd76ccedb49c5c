// Tests of TVHash: sizes and prime resizes, signed key bytes, add, set, update and
// delete, integer and lower-case keys.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <shared/hash_op.h>

namespace
{
// Counts the calls that the table makes to its free function. count_free releases nothing, because
// the data pointers lead into the static item array.
int g_freed = 0;
void count_free(void*)
{
    ++g_freed;
}

// Owns a table for the length of one test and resets the counter. Destroying it passes any
// remaining data to the free function, so g_freed is meaningful only while the Table lives. Copies
// are barred because both would free the same table.
struct Table
{
    TVHash* hash = TVHash_Create();
    Table() { g_freed = 0; }
    ~Table() { TVHash_Free(hash); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
};

// Only the addresses matter: each serves as a distinct data pointer, and the values are not used.
int item[8];
} // namespace

// Both seeds of a new table are checked as a range from 1 to 37 and not as fixed values, unlike
// after a resize.
TEST(HashTable, NewTableHas37RowsAndSmallPrimeSeeds)
{
    Table t;
    EXPECT_EQ(t.hash->bucket_count, 37u);
    EXPECT_EQ(TVHash_Get_Elem_ex(t.hash), 0u);
    for (uint32_t seed : {t.hash->hash_seed, t.hash->hash_multiplier})
    {
        EXPECT_GE(seed, 1u);
        EXPECT_LE(seed, 37u);
    }
}

TEST(HashTable, ResizeTakesNextPrimeWithFixedSeedsAndNeverShrinks)
{
    Table t;
    // The requested size is rounded up to a prime: 2048 becomes 2053. The seeds that come with
    // that size are constants, so row numbers can be predicted from here on.
    ASSERT_EQ(TVHash_setSize_ex(t.hash, 2048), 1);
    EXPECT_EQ(t.hash->bucket_count, 2053u);
    EXPECT_EQ(t.hash->hash_seed, 457u);
    EXPECT_EQ(t.hash->hash_multiplier, 797u);

    // A smaller request reports success but changes nothing.
    EXPECT_EQ(TVHash_setSize(t.hash, 100), 1);
    EXPECT_EQ(t.hash->bucket_count, 2053u);
}

TEST(HashTable, KeyBytesAboveAsciiHashAsSigned)
{
    Table t;
    // The resize comes first because it fixes both seeds; the row below could not be computed for
    // a new table.
    TVHash_setSize(t.hash, 2048);
    // h = 457 * 797 + (0xFF - 256) = 364228, and 364228 mod 2053 = 847 (unsigned bytes give 1103).
    EXPECT_EQ(TVHash_KeyIndex(t.hash, "\xff"), 847u);
}

// A resize changes the row of a key, so every entry has to be placed again under the new size.
// Each of the 100 keys is looked up afterwards, and no data may be freed on the way. 500 is
// rounded up to the prime 503.
TEST(HashTable, ResizeOfFilledTableKeepsItsEntries)
{
    Table t;
    TVHash_SetFreeData(t.hash, count_free);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(TVHash_AddInt_ex(t.hash, i, &item[i % 8]), 2);
    }
    ASSERT_EQ(TVHash_setSize_ex(t.hash, 500), 1);
    EXPECT_EQ(t.hash->bucket_count, 503u);
    EXPECT_EQ(g_freed, 0);
    EXPECT_EQ(TVHash_Get_Elem_ex(t.hash), 100u);
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(TVHash_GetInt_ex(t.hash, i), &item[i % 8]) << i;
    }
}

// The return codes tell the outcomes apart. Add gives 2 for a new key and 1 for a present one,
// whose data it leaves alone. Set replaces the data without freeing the old, so that stays with
// the caller. Update frees the old data, and gives 0 without adding anything when the key is
// absent.
TEST(HashTable, AddSetAndUpdateOfPresentAndAbsentKeys)
{
    Table t;
    TVHash_SetFreeData(t.hash, count_free);
    ASSERT_EQ(TVHash_Add(t.hash, "k", &item[0]), 2);

    EXPECT_EQ(TVHash_Add_ex(t.hash, "k", &item[1]), 1);
    EXPECT_EQ(TVHash_Get(t.hash, "k"), &item[0]);

    EXPECT_EQ(TVHash_Set_ex(t.hash, "k", &item[2]), 1);
    EXPECT_EQ(TVHash_Get(t.hash, "k"), &item[2]);
    EXPECT_EQ(g_freed, 0);

    EXPECT_EQ(TVHash_Update_ex(t.hash, "k", &item[3]), 1);
    EXPECT_EQ(TVHash_Get(t.hash, "k"), &item[3]);
    // This one call is for item[2], which Update replaced; item[0], replaced by Set before it, was
    // not passed on.
    EXPECT_EQ(g_freed, 1);

    EXPECT_EQ(TVHash_Update_ex(t.hash, "absent", &item[4]), 0);
    EXPECT_EQ(TVHash_Get_ex(t.hash, "absent"), nullptr);
    EXPECT_EQ(TVHash_Get_Elem_ex(t.hash), 1u);

    // The unlocked form follows the same rule.
    EXPECT_EQ(TVHash_Update(t.hash, "k", &item[5]), 1);
    EXPECT_EQ(TVHash_Get(t.hash, "k"), &item[5]);
    EXPECT_EQ(g_freed, 2);
    EXPECT_EQ(TVHash_Update(t.hash, "absent", &item[6]), 0);
    EXPECT_EQ(TVHash_Get_Elem_ex(t.hash), 1u);
}

// Set adds an absent key (2) and replaces a present one's data unfreed (1); the copying
// read hands the copier the key's data, or null for an absent key.
TEST(HashTable, SetAndCopiedReadOfPresentAndAbsentKeys)
{
    Table t;
    TVHash_SetFreeData(t.hash, count_free);
    ASSERT_EQ(TVHash_Add(t.hash, "present", &item[0]), 2);
    struct Case
    {
        const char* key;
        int set;
    };
    for (const Case& c : {Case {"present", 1}, Case {"absent", 2}})
    {
        SCOPED_TRACE(c.key);
        // The copier maps null to item[7], so an absent key shows that the copier was called with
        // null and not skipped. It captures nothing, which lets it convert to a plain function
        // pointer.
        auto copied = [](const void* data) -> void* { return data ? const_cast<void*>(data) : &item[7]; };
        EXPECT_EQ(TVHash_Get_ex_dup(t.hash, c.key, copied), c.set == 1 ? &item[0] : &item[7]);
        EXPECT_EQ(TVHash_Set(t.hash, c.key, &item[5]), c.set);
        EXPECT_EQ(TVHash_Get_ex_dup(t.hash, c.key, copied), &item[5]);
    }
    EXPECT_EQ(TVHash_Get_Elem_ex(t.hash), 2u);
    EXPECT_EQ(g_freed, 0);
}

// Delete unlinks the entry and returns its data without calling the free function, so ownership
// passes to the caller.
TEST(HashTable, DeleteHandsDataBackAndCountsDown)
{
    Table t;
    TVHash_SetFreeData(t.hash, count_free);
    // Enough keys that rows hold chains: unlinking must work at the head, middle and end.
    for (int i = 0; i < 200; ++i)
    {
        TVHash_AddInt_ex(t.hash, i, &item[0]);
    }
    // The multiples of 3 from 0 to 198 are 67 keys, which leaves 200 - 67 = 133.
    for (int i = 0; i < 200; i += 3)
    {
        ASSERT_EQ(TVHash_DeleteInt_ex(t.hash, i), &item[0]);
    }
    EXPECT_EQ(TVHash_Delete_ex(t.hash, "absent"), nullptr);
    EXPECT_EQ(TVHash_Get_Elem_ex(t.hash), 133u);
    EXPECT_EQ(g_freed, 0);
    for (int i = 0; i < 200; ++i)
    {
        // Looking up all the keys, not just the deleted ones, shows that no neighbour was lost
        // from a chain.
        EXPECT_EQ(TVHash_GetInt_ex(t.hash, i) != nullptr, i % 3 != 0) << i;
    }
}

// Integer keys are stored as their decimal text, so 7 and "7" are the same key. The Lower forms
// convert the key before storing or searching, so an exact search for "AgEnT" misses the entry
// stored as "agent".
TEST(HashTable, IntegerAndLowerCaseKeys)
{
    Table t;
    TVHash_AddInt_ex(t.hash, 7, &item[0]);
    EXPECT_EQ(TVHash_Get_ex(t.hash, "7"), &item[0]);
    // Written as a subtraction because 2147483648 does not fit in an int, so its negation would
    // not be an int constant.
    TVHash_AddInt_ex(t.hash, -2147483647 - 1, &item[1]);
    EXPECT_EQ(TVHash_Get_ex(t.hash, "-2147483648"), &item[1]);

    TVHash_AddLower_ex(t.hash, "AgEnT", &item[2]);
    EXPECT_EQ(TVHash_Get_ex(t.hash, "agent"), &item[2]);
    EXPECT_EQ(TVHash_Get_ex(t.hash, "AgEnT"), nullptr);
    EXPECT_EQ(TVHash_GetLower_ex(t.hash, "AGENT"), &item[2]);
    EXPECT_EQ(TVHash_DeleteLower_ex(t.hash, "aGENT"), &item[2]);
    EXPECT_EQ(TVHash_Get_Elem_ex(t.hash), 2u);
}

// The copy has nodes of its own but holds the same data pointers. No free function is set, so
// freeing both tables leaves the shared items alone.
TEST(HashTable, DuplicateSharesDataButNotNodes)
{
    Table t;
    for (int i = 0; i < 50; ++i)
    {
        TVHash_AddInt_ex(t.hash, i, &item[i % 8]);
    }
    TVHash* copy = TVHash_Duplicate_ex(t.hash);
    EXPECT_EQ(TVHash_Get_Elem_ex(copy), 50u);
    EXPECT_EQ(TVHash_GetInt_ex(copy, 9), &item[1]);
    // Key 9 carries item[9 % 8], which is item[1]. Removing it from the copy must leave the
    // original's entry and count as they were.
    EXPECT_EQ(TVHash_DeleteInt_ex(copy, 9), &item[1]);
    EXPECT_EQ(TVHash_GetInt_ex(t.hash, 9), &item[1]);
    EXPECT_EQ(TVHash_Get_Elem_ex(t.hash), 50u);
    TVHash_Free(copy);

    TVHash* unlocked = TVHash_Duplicate(t.hash);
    EXPECT_EQ(TVHash_Get_Elem_ex(unlocked), 50u);
    EXPECT_EQ(TVHash_GetInt_ex(unlocked, 17), &item[1]);
    TVHash_Free(unlocked);
}

TEST(HashTable, WalkVisitsEveryNodeOnce)
{
    Table t;
    uint32_t emptyIndex = 0;
    EXPECT_EQ(TVHash_Begin(t.hash, &emptyIndex), nullptr);
    // An exhausted walk leaves the index at 38, one more than the 37 rows.
    EXPECT_EQ(emptyIndex, 38u);
    for (int i = 0; i < 120; ++i)
    {
        TVHash_AddInt_ex(t.hash, i, &item[0]);
    }
    // The multiset counts repeated visits and the set counts distinct keys. Only when both hold
    // 120 was each key seen exactly once.
    std::multiset<std::string> seen;
    uint32_t index = 0;
    for (TVHashNode* node = TVHash_Begin_ex(t.hash, &index); node; node = TVHash_Next(t.hash, &index, node))
    {
        seen.insert(node->key);
    }
    EXPECT_EQ(seen.size(), 120u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 120u);

    uint32_t nullIndex = 5;
    EXPECT_EQ(TVHash_Begin(nullptr, &nullIndex), nullptr);
    // A null table gives null and also resets the index, here from 5 to 0.
    EXPECT_EQ(nullIndex, 0u);
}

namespace
{
// State passed through the callback's data pointer: the table whose count is adjusted, which it
// does not own, and the number of calls.
struct Unlinker
{
    TVHash* hash;
    int calls = 0;
};

// Removes the current node from its chain by hand, bypassing the delete function. The callback
// therefore has to do all the bookkeeping itself: the neighbours, the row head and the element
// count. The node's data is not freed.
void unlink_and_free(TVHashNode** row, TVHashNode** node, void* data)
{
    auto* state = static_cast<Unlinker*>(data);
    ++state->calls;
    TVHashNode* current = *node;
    // The successor is read before the node is freed, since it is needed afterwards.
    TVHashNode* next = current->next;
    // A node without a predecessor is the head of its row, so the row pointer has to move on
    // instead.
    if (current->prev)
    {
        current->prev->next = next;
    }
    else
    {
        *row = next;
    }
    if (next)
    {
        next->prev = current->prev;
    }
    // After this the walk's own pointer would refer to freed memory, so it is set to the successor
    // at the end.
    free(current->key);
    free(current);
    --state->hash->element_count;
    *node = next;
}

void count_calls(TVHashNode**, TVHashNode**, void* data)
{
    ++static_cast<Unlinker*>(data)->calls;
}
} // namespace

TEST(HashTable, CallbackWalkMayUnlinkEachNode)
{
    Table t;
    for (int i = 0; i < 150; ++i)
    {
        TVHash_AddInt_ex(t.hash, i, &item[0]);
    }
    Unlinker counter {t.hash};
    // With 3 as the second argument the callback is not called at all; 0 and 1 both visit the 150
    // nodes.
    TVHash_It_ex(t.hash, 3, &counter, count_calls);
    EXPECT_EQ(counter.calls, 0);
    TVHash_It_ex(t.hash, 0, &counter, count_calls);
    EXPECT_EQ(counter.calls, 150);

    Unlinker unlocked {t.hash};
    TVHash_It(t.hash, &unlocked, count_calls);
    EXPECT_EQ(unlocked.calls, 150);

    Unlinker unlinker {t.hash};
    TVHash_It_ex(t.hash, 1, &unlinker, unlink_and_free);
    EXPECT_EQ(unlinker.calls, 150);
    EXPECT_EQ(TVHash_Get_Elem_ex(t.hash), 0u);
    uint32_t index = 0;
    // Besides the count, which the callback itself changed, the rows have to be really empty.
    EXPECT_EQ(TVHash_Begin(t.hash, &index), nullptr);
}

TEST(HashTable, FreeReleasesDataThroughFreeDataOrCleaner)
{
    TVHash* hash = TVHash_Create();
    TVHash_SetFreeData(hash, count_free);
    g_freed = 0;
    TVHash_Add(hash, "a", &item[0]);
    TVHash_Add(hash, "b", &item[1]);
    // Three entries but two calls: null data is not passed to the free function.
    TVHash_Add(hash, "null", nullptr);
    EXPECT_EQ(TVHash_Free(hash), nullptr);
    EXPECT_EQ(g_freed, 2);

    // Static, because a lambda without captures can use it and still convert to a function
    // pointer. The assignment below resets it if the test runs more than once in a process.
    static int cleaned;
    cleaned = 0;
    hash = TVHash_Create();
    TVHash_SetFreeData(hash, count_free);
    TVHash_Add(hash, "a", &item[0]);
    EXPECT_EQ(TVHash_FreeWithCleaner(hash, [](void*) { ++cleaned; }), nullptr);
    EXPECT_EQ(cleaned, 1);
    // The cleaner takes the place of the registered free function, so the counter stays at the 2
    // from the first table.
    EXPECT_EQ(g_freed, 2);
}

// The locked forms are called from four threads at once while the chains change under each other's
// keys.
TEST(HashTable, ConcurrentWritersAndReaders)
{
    Table t;
    constexpr int kThreads = 4;
    constexpr int kKeys = 2000;
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w)
    {
        // w is captured by value, as the loop changes it while threads are running.
        threads.emplace_back(
            [&, w]
            {
                for (int i = 0; i < kKeys; ++i)
                {
                    // Each thread has its own range, for example 2000 to 3999 for w = 1. No other
                    // thread touches these keys, so the exact results can be expected despite the
                    // concurrency.
                    int key = w * kKeys + i;
                    EXPECT_EQ(TVHash_AddInt_ex(t.hash, key, &item[w]), 2);
                    EXPECT_EQ(TVHash_GetInt_ex(t.hash, key), &item[w]);
                    if (i % 2 == 0)
                    {
                        EXPECT_EQ(TVHash_DeleteInt_ex(t.hash, key), &item[w]);
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        // All threads have to finish before the count is read and before the table they refer to
        // is destroyed.
        thread.join();
    }
    // Each thread deletes its even i and keeps 1000 keys, so 4 * 2000 / 2 = 4000 remain.
    EXPECT_EQ(TVHash_Get_Elem_ex(t.hash), static_cast<uint32_t>(kThreads * kKeys / 2));
}
