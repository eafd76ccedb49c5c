// A value laid out in one block for fast copies, the prototype the event format copies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace json
{
// A text a block's copy holds as the string at one value of the tree.
struct BlockText
{
    // The value's offset in the block (ValueBlock::offsetOf); it must be a string.
    std::uint32_t at;
    std::string_view text;
};

// A value laid out once in a block of its own, as copyOf lays it out, and
// copied into a pool as the block's bytes, its addresses then moved onto the
// copy: a prototype copied for every event. The copy owns all it holds, so it
// outlives the block.
class ValueBlock
{
public:
    explicit ValueBlock(const rapidjson::Value& value);

    const rapidjson::Value& value() const { return *m_value; }
    // Offset from the block's start of a value of its tree.
    std::uint32_t offsetOf(const rapidjson::Value& value) const;

    // The copy, each text written as the string of its value: a text too long to be
    // held in the value follows the tree in the copy's one allocation, copied once
    // and owned by the copy as a copied string is.
    rapidjson::Value copyInto(rapidjson::Value::AllocatorType& allocator, std::span<const BlockText> texts = {}) const;

private:
    struct Range
    {
        std::uint32_t from;
        std::uint32_t size;
    };

    std::unique_ptr<char[]> m_storage;
    std::unique_ptr<rapidjson::Value::AllocatorType> m_pool;
    // The pool's first allocation: from here on m_bytes hold the whole tree.
    rapidjson::Value* m_value {nullptr};
    size_t m_bytes {0};
    // Offsets in the block of the words that hold an address into it.
    std::vector<std::uint32_t> m_addresses;
    // The parts of the block the tree reads; the unused room of its containers is not copied.
    std::vector<Range> m_ranges;
    // A copied string's second word without its address, and the longest text a value holds itself.
    std::uint64_t m_copiedStringWord {0};
    size_t m_inlineLength {0};
};
} // namespace json
