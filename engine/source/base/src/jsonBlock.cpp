// The value block: lays a value out in one block and copies the bytes in use with a few memcpy calls, moving
// its addresses onto the copy.
#include "jsonBlock.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "jsonCopy.hpp"

namespace json
{
namespace
{
using rapidjson::Value;
using Pool = Value::AllocatorType;

constexpr size_t FIRST_BLOCK = 4096;

// The library keeps the address of a container's storage or of a string's
// bytes in the low 48 bits of a value's second word, its flags in the top 16.
static_assert(RAPIDJSON_48BITPOINTER_OPTIMIZATION == 1 && sizeof(Value) == 16 && sizeof(void*) == 8,
              "a value's pointer is moved where the library keeps it");
constexpr size_t POINTER_AT = 8;
constexpr std::uint64_t ADDRESS_BITS = (std::uint64_t {1} << 48) - 1;

// Whether the value's second word holds an address into the block: a string
// kept outside the value, or a container's storage (none for one that never
// held anything). A constant string the copy shares by reference points
// elsewhere and stays as it is, as copyOf leaves it.
bool keepsAddress(const Value& value, const char* block, size_t bytes)
{
    const auto inBlock = [block, bytes](const char* address) { return address >= block && address < block + bytes; };
    if (value.IsString())
    {
        // A short string's bytes are within the value itself.
        const auto* own = reinterpret_cast<const char*>(&value);
        const auto* text = value.GetString();
        return (text < own || text >= own + sizeof(Value)) && inBlock(text);
    }
    if (!value.IsObject() && !value.IsArray())
    {
        return false;
    }
    std::uint64_t word;
    std::memcpy(&word, reinterpret_cast<const char*>(&value) + POINTER_AT, sizeof(word));
    return inBlock(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(word & ADDRESS_BITS)));
}

// What a block's copy needs: the offsets from the block's start of the words
// in value's tree that hold an address into it, and the bytes in use (the
// storage of each container up to its size, each string's bytes and zero).
struct Layout
{
    const char* block;
    size_t bytes;
    std::vector<std::uint32_t>& offsets;
    std::vector<std::pair<std::uint32_t, std::uint32_t>>& used;

    void inUse(const void* from, size_t length)
    {
        used.emplace_back(static_cast<std::uint32_t>(static_cast<const char*>(from) - block),
                          static_cast<std::uint32_t>(length));
    }

    void collect(const Value& value)
    {
        if (!keepsAddress(value, block, bytes))
        {
            return;
        }
        offsets.push_back(static_cast<std::uint32_t>(reinterpret_cast<const char*>(&value) - block + POINTER_AT));
        if (value.IsString())
        {
            inUse(value.GetString(), value.GetStringLength() + 1);
        }
        else if (value.IsObject())
        {
            inUse(&*value.MemberBegin(), value.MemberCount() * sizeof(Value::Member));
            for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
            {
                collect(it->name);
                collect(it->value);
            }
        }
        else
        {
            inUse(value.Begin(), value.Size() * sizeof(Value));
            for (const auto& element : value.GetArray())
            {
                collect(element);
            }
        }
    }
};

// A gap between two runs this short is copied with them: a memcpy call costs more.
constexpr std::uint32_t COPIED_GAP = 64;
} // namespace

ValueBlock::ValueBlock(const rapidjson::Value& value)
{
    // Laid out again in a block twice as large until the pool takes no chunk
    // of its own: then every pointer of the tree lies in the block.
    for (size_t size = FIRST_BLOCK;; size *= 2)
    {
        m_pool.reset();
        m_storage = std::make_unique<char[]>(size);
        m_pool = std::make_unique<Pool>(m_storage.get(), size);
        const size_t capacity = m_pool->Capacity();
        auto* slot = m_pool->Malloc(sizeof(Value));
        m_value = ::new (slot) Value(copyOf(value, *m_pool));
        if (m_pool->Capacity() == capacity)
        {
            m_bytes = m_pool->Size();
            std::vector<std::pair<std::uint32_t, std::uint32_t>> used {{0, static_cast<std::uint32_t>(sizeof(Value))}};
            Layout layout {reinterpret_cast<const char*>(m_value), m_bytes, m_addresses, used};
            layout.collect(*m_value);
            std::sort(used.begin(), used.end());
            for (const auto& [offset, length] : used)
            {
                if (!m_runs.empty() && offset <= m_runs.back().offset + m_runs.back().length + COPIED_GAP)
                {
                    auto& last = m_runs.back();
                    last.length = std::max(last.length, offset + length - last.offset);
                }
                else
                {
                    m_runs.push_back({offset, length});
                }
            }
            return;
        }
    }
}

rapidjson::Value ValueBlock::copyInto(rapidjson::Value::AllocatorType& allocator) const
{
    auto* copy = static_cast<char*>(allocator.Malloc(m_bytes));
    const auto* block = reinterpret_cast<const char*>(m_value);
    for (const auto& run : m_runs)
    {
        std::memcpy(copy + run.offset, block + run.offset, run.length);
    }
    // The addresses are the low bits: the flags above them stay as they are.
    const auto delta = static_cast<std::uint64_t>(copy - block);
    for (const auto offset : m_addresses)
    {
        std::uint64_t word;
        std::memcpy(&word, copy + offset, sizeof(word));
        word += delta;
        std::memcpy(copy + offset, &word, sizeof(word));
    }
    return Value(std::move(*reinterpret_cast<Value*>(copy)));
}
} // namespace json
