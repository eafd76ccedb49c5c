// A value laid out in one block for fast copies, the prototype the event format copies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <rapidjson/document.h>

namespace json
{
// A value laid out once in a block of its own, as copyOf lays it out, and
// copied into a pool by a few memcpy calls, its addresses then moved onto the
// copy: a prototype copied for every event. The copy owns all it holds, so it
// outlives the block. Only the bytes in use are copied: most of a block is the
// room its objects keep for members to come, which the copy keeps too.
class ValueBlock
{
public:
    explicit ValueBlock(const rapidjson::Value& value);

    const rapidjson::Value& value() const { return *m_value; }
    rapidjson::Value copyInto(rapidjson::Value::AllocatorType& allocator) const;

private:
    std::unique_ptr<char[]> m_storage;
    std::unique_ptr<rapidjson::Value::AllocatorType> m_pool;
    // The pool's first allocation: from here on m_bytes hold the whole tree.
    rapidjson::Value* m_value {nullptr};
    size_t m_bytes {0};
    // Offsets in the block of the words that hold an address into it.
    std::vector<std::uint32_t> m_addresses;
    // The bytes in use, in order: where each run starts in the block and how long it is.
    struct Run
    {
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::vector<Run> m_runs;
};
} // namespace json
