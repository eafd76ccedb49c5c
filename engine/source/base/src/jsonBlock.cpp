#include "jsonBlock.hpp"

#include <cstdint>
#include <cstring>
#include <new>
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

// Whether the value's second word holds an address: a string kept outside the
// value, or a container's storage (none for one that never held anything).
bool keepsAddress(const Value& value)
{
    const auto* bytes = reinterpret_cast<const char*>(&value);
    if (value.IsString())
    {
        return value.GetString() < bytes || value.GetString() >= bytes + sizeof(Value);
    }
    std::uint64_t word;
    std::memcpy(&word, bytes + POINTER_AT, sizeof(word));
    return (value.IsObject() || value.IsArray()) && (word & ADDRESS_BITS) != 0;
}

// The offsets from the block's start of the words in value's tree that hold
// an address.
void collectAddresses(const Value& value, const char* block, std::vector<std::uint32_t>& offsets)
{
    if (keepsAddress(value))
    {
        offsets.push_back(static_cast<std::uint32_t>(reinterpret_cast<const char*>(&value) - block + POINTER_AT));
    }
    if (value.IsObject())
    {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
        {
            collectAddresses(it->name, block, offsets);
            collectAddresses(it->value, block, offsets);
        }
    }
    else if (value.IsArray())
    {
        for (const auto& element : value.GetArray())
        {
            collectAddresses(element, block, offsets);
        }
    }
}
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
            collectAddresses(*m_value, reinterpret_cast<const char*>(m_value), m_addresses);
            return;
        }
    }
}

rapidjson::Value ValueBlock::copyInto(rapidjson::Value::AllocatorType& allocator) const
{
    auto* copy = static_cast<char*>(allocator.Malloc(m_bytes));
    std::memcpy(copy, m_value, m_bytes);
    // The addresses are the low bits: the flags above them stay as they are.
    const auto delta = static_cast<std::uint64_t>(copy - reinterpret_cast<const char*>(m_value));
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
