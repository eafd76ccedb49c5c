// Tests of the small map with keys built to share a home slot: capacity, put and get,
// tombstones, growth, iteration, a zero-filled record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <shared/hashmap_op.h>

namespace
{
// FNV-1a with the map's own offset basis: lets a test build keys that share a home slot.
uint64_t home_slot(const std::string& key, uint64_t capacity)
{
    // Must stay equal to the map's own start value: KeysLandInTheirHomeSlot compares the two, and
    // the tombstone test gets its colliding keys from here.
    uint64_t h = 0x14650FB0739D0383ULL;
    // Reading bytes as unsigned matters: a signed char above 0x7F would be sign-extended and flip
    // the upper bits of h in the XOR.
    for (unsigned char c : key)
    {
        h = (h ^ c) * 0x100000001B3ULL;
    }
    // The mask replaces a modulo only while capacity is a power of two: 16 gives mask 15, which
    // keeps the low four bits.
    return h & (capacity - 1);
}

// Tries k0, k1, k2 and so on and keeps those that hash to the slot. The slot must be below
// capacity, or no key can match and the search does not stop at count.
std::vector<std::string> keys_with_home(uint64_t slot, uint64_t capacity, size_t count)
{
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < count; ++i)
    {
        std::string key = "k" + std::to_string(i);
        if (home_slot(key, capacity) == slot)
        {
            keys.push_back(key);
        }
    }
    return keys;
}

// Ties hm_init and hm_free to a scope. A copy would hold the same entries pointer and free it
// twice, so copying is deleted.
struct Map
{
    hm map {};
    Map(uint64_t capacity = 16) { hm_init(&map, capacity); }
    ~Map() { hm_free(&map); }
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;
};

// Only the addresses of these elements are used, as distinct pointers to store and compare; the
// integers themselves are not read.
int value[4];
} // namespace

TEST(SmallMap, InitRoundsCapacityToPowerOfTwoFromSixteen)
{
    // Sixteen is the floor, so 0 gives 16; above it the next power of two is taken, so 17 gives 32
    // and 100 gives 128.
    for (auto [wanted, capacity] : std::vector<std::pair<uint64_t, uint64_t>> {{0, 16}, {16, 16}, {17, 32}, {100, 128}})
    {
        Map m(wanted);
        EXPECT_EQ(m.map.capacity, capacity) << wanted;
        EXPECT_EQ(m.map.count, 0u);
    }
    EXPECT_EQ(hm_init(nullptr, 16), -1);
}

TEST(SmallMap, PutGetReplaceAndNullArguments)
{
    Map m;
    void* out = nullptr;
    EXPECT_EQ(hm_put(&m.map, "a", &value[0]), 0);
    // The return value tells insert (0) from replace (1). A replace leaves count at 1, as checked
    // below.
    EXPECT_EQ(hm_put(&m.map, "a", &value[1]), 1);
    EXPECT_EQ(hm_get(&m.map, "a", &out), 1);
    EXPECT_EQ(out, &value[1]);
    // With a null out pointer, hm_get is a plain presence test.
    EXPECT_EQ(hm_get(&m.map, "a", nullptr), 1);
    EXPECT_EQ(hm_get(&m.map, "b", &out), 0);
    EXPECT_EQ(m.map.count, 1u);

    EXPECT_EQ(hm_put(nullptr, "a", nullptr), -1);
    EXPECT_EQ(hm_put(&m.map, nullptr, nullptr), -1);
    // Null keys are an error (-1) only for hm_put; hm_get and hm_remove answer 0, the same as for
    // an absent key.
    EXPECT_EQ(hm_get(&m.map, nullptr, &out), 0);
    EXPECT_EQ(hm_remove(&m.map, nullptr), 0);
    EXPECT_EQ(hm_remove(&m.map, "b"), 0);
}

TEST(SmallMap, KeysLandInTheirHomeSlot)
{
    // At most 20 keys in 64 slots stays below the growth limit of 48, so the capacity passed to
    // home_slot remains the right one.
    Map m(64);
    for (int i = 0; i < 20; ++i)
    {
        std::string key = "agent-" + std::to_string(i);
        uint64_t slot = home_slot(key, 64);
        // A key whose home is taken would be probed into another slot. Skipping it means that no
        // inserted key is displaced, so each one must sit exactly at home.
        if (m.map.entries[slot].key)
        {
            continue; // taken by an earlier key
        }
        hm_put(&m.map, key.c_str(), nullptr);
        ASSERT_NE(m.map.entries[slot].key, nullptr) << key;
        EXPECT_EQ(m.map.entries[slot].key, key) << key;
    }
}

TEST(SmallMap, TombstoneKeepsProbeChainAndIsReused)
{
    Map m;
    // All three keys hash to slot 3 of 16, so the first put takes slot 3 and the second has to
    // probe past it.
    auto keys = keys_with_home(3, 16, 3);
    hm_put(&m.map, keys[0].c_str(), &value[0]);
    hm_put(&m.map, keys[1].c_str(), &value[1]);

    // Removal has to leave a marker: if slot 3 became plainly empty, the lookup of keys[1] would
    // stop there and miss it.
    EXPECT_EQ(hm_remove(&m.map, keys[0].c_str()), 1);
    EXPECT_EQ(m.map.tombstones, 1u);
    void* out = nullptr;
    EXPECT_EQ(hm_get(&m.map, keys[1].c_str(), &out), 1);
    EXPECT_EQ(out, &value[1]);
    EXPECT_EQ(hm_get(&m.map, keys[0].c_str(), &out), 0);

    // The third key also starts at slot 3 and takes over the tombstone: tombstones falls from 1 to
    // 0, and count goes from 1 back to 2.
    EXPECT_EQ(hm_put(&m.map, keys[2].c_str(), &value[2]), 0);
    EXPECT_EQ(m.map.tombstones, 0u);
    EXPECT_EQ(m.map.entries[3].key, keys[2]);
    EXPECT_EQ(m.map.count, 2u);
}

TEST(SmallMap, GrowsOnlyPastThreeQuartersAndKeepsEntries)
{
    Map m(64);
    // 48 entries are exactly three quarters of 64 and still fit; the 49th crosses the limit and
    // doubles the capacity to 128.
    for (int i = 0; i < 48; ++i)
    {
        hm_put(&m.map, std::to_string(i).c_str(), &value[i % 4]);
    }
    EXPECT_EQ(m.map.capacity, 64u);
    hm_put(&m.map, "48", &value[0]);
    EXPECT_EQ(m.map.capacity, 128u);
    EXPECT_EQ(m.map.count, 49u);
    for (int i = 0; i < 49; ++i)
    {
        void* out = nullptr;
        ASSERT_EQ(hm_get(&m.map, std::to_string(i).c_str(), &out), 1) << i;
        // Growth must carry the values along with the keys. Key 48 fits the same formula, as 48 %
        // 4 is 0 and it was stored with value[0].
        EXPECT_EQ(out, &value[i % 4]);
    }
}

TEST(SmallMap, IteratorYieldsLiveEntriesOnce)
{
    Map m;
    std::map<std::string, void*> expected;
    // Thirty entries do not fit the default 16 slots under the three-quarter limit, so the
    // iterator runs over a table that has grown.
    for (int i = 0; i < 30; ++i)
    {
        std::string key = "k" + std::to_string(i);
        hm_put(&m.map, key.c_str(), &value[i % 4]);
        expected[key] = &value[i % 4];
    }
    // Removes the 15 even-numbered keys, so the iterator has to step over removed slots as well as
    // empty ones.
    for (int i = 0; i < 30; i += 2)
    {
        std::string key = "k" + std::to_string(i);
        hm_remove(&m.map, key.c_str());
        expected.erase(key);
    }
    std::map<std::string, void*> seen;
    hm_iter it {&m.map, 0};
    const char* key = nullptr;
    void* out = nullptr;
    while (hm_iter_next(&it, &key, &out))
    {
        // emplace reports false for a key already seen, which catches an entry yielded twice; the
        // comparison after the loop catches lost, extra or wrong ones.
        EXPECT_TRUE(seen.emplace(key, out).second) << key;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(hm_iter_next(nullptr, &key, &out), 0);
}

TEST(SmallMap, ZeroFilledRecordIsAnEmptyMap)
{
    // No hm_init here: capacity is 0 and entries is null, so lookups, removal and iteration must
    // cope with having no slots, and the first put must allocate them.
    hm map {};
    EXPECT_EQ(hm_get(&map, "a", nullptr), 0);
    EXPECT_EQ(hm_remove(&map, "a"), 0);
    hm_iter it {&map, 0};
    EXPECT_EQ(hm_iter_next(&it, nullptr, nullptr), 0);
    EXPECT_EQ(hm_put(&map, "a", &value[0]), 0);
    EXPECT_EQ(hm_get(&map, "a", nullptr), 1);
    hm_free(&map);
    // Freeing resets the record to its zero-filled state instead of leaving a dangling entries
    // pointer.
    EXPECT_EQ(map.entries, nullptr);
    EXPECT_EQ(map.capacity, 0u);
    hm_free(nullptr);
}
