// The value block: lays a value out in one block and copies the parts its tree reads,
// moving its addresses onto the copy and writing the texts it is given.
#include <base/jsonBlock.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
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
// Parts of the block closer than this are copied as one: a call costs more than the bytes between.
constexpr std::uint32_t MERGED_GAP = 64;

// A short string's bytes are within the value itself.
bool heldOutside(const Value& value)
{
    const auto* own = reinterpret_cast<const char*>(&value);
    const auto* text = value.GetString();
    return text < own || text >= own + sizeof(Value);
}

// Whether the value's second word holds an address into the block: a string
// kept outside the value, or a container's storage (none for one that never
// held anything). A constant string the copy shares by reference points
// elsewhere and stays as it is, as copyOf leaves it.
bool keepsAddress(const Value& value, const char* block, size_t bytes)
{
    const auto inBlock = [block, bytes](const char* address) { return address >= block && address < block + bytes; };
    if (value.IsString())
    {
        return heldOutside(value) && inBlock(value.GetString());
    }
    if (!value.IsObject() && !value.IsArray())
    {
        return false;
    }
    std::uint64_t word;
    std::memcpy(&word, reinterpret_cast<const char*>(&value) + POINTER_AT, sizeof(word));
    return inBlock(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(word & ADDRESS_BITS)));
}

// The offsets from the block's start of the words in value's tree that hold
// an address into it.
void collectAddresses(const Value& value, const char* block, size_t bytes, std::vector<std::uint32_t>& offsets)
{
    if (keepsAddress(value, block, bytes))
    {
        offsets.push_back(static_cast<std::uint32_t>(reinterpret_cast<const char*>(&value) - block + POINTER_AT));
    }
    if (value.IsObject())
    {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
        {
            collectAddresses(it->name, block, bytes, offsets);
            collectAddresses(it->value, block, bytes, offsets);
        }
    }
    else if (value.IsArray())
    {
        for (const auto& element : value.GetArray())
        {
            collectAddresses(element, block, bytes, offsets);
        }
    }
}

// What of the block the value's tree reads: its members, elements and string bytes,
// not the room its containers keep for more.
template<typename Range>
void collectRanges(const Value& value, const char* block, size_t bytes, std::vector<Range>& ranges)
{
    const auto add = [&](const void* from, size_t size)
    {
        const auto* start = static_cast<const char*>(from);
        if (size != 0 && start >= block && start < block + bytes)
        {
            ranges.push_back({static_cast<std::uint32_t>(start - block), static_cast<std::uint32_t>(size)});
        }
    };
    if (value.IsString() && heldOutside(value))
    {
        add(value.GetString(), value.GetStringLength() + size_t {1});
    }
    else if (value.IsObject())
    {
        if (value.MemberCount() != 0)
        {
            add(&*value.MemberBegin(), value.MemberCount() * sizeof(*value.MemberBegin()));
        }
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
        {
            collectRanges(it->name, block, bytes, ranges);
            collectRanges(it->value, block, bytes, ranges);
        }
    }
    else if (value.IsArray())
    {
        add(value.Begin(), value.Size() * sizeof(Value));
        for (const auto& element : value.GetArray())
        {
            collectRanges(element, block, bytes, ranges);
        }
    }
}

// Makes value a copied string of length bytes at text, as the library's own copy
// lays one out: the length first, then the flags over the address.
void holdCopied(char* value, const char* text, std::uint32_t length, std::uint64_t flagsWord)
{
    // The length, then a word the library reserves and never reads.
    const std::uint32_t first[2] = {length, 0};
    std::memcpy(value, first, sizeof(first));
    const std::uint64_t second = flagsWord | (reinterpret_cast<std::uintptr_t>(text) & ADDRESS_BITS);
    std::memcpy(value + POINTER_AT, &second, sizeof(second));
}

// How the library holds a copied string, learnt from strings it made, and checked
// on one written as holdCopied writes it.
struct CopiedStringForm
{
    std::uint64_t flagsWord;
    size_t inlineLength;
};

const CopiedStringForm& copiedStringForm()
{
    static const CopiedStringForm form = []
    {
        Pool pool;
        CopiedStringForm found {0, 0};
        while (true)
        {
            const std::string text(found.inlineLength + 1, 'x');
            const Value probe(text.data(), static_cast<rapidjson::SizeType>(text.size()), pool);
            if (heldOutside(probe))
            {
                std::uint64_t word;
                std::memcpy(&word, reinterpret_cast<const char*>(&probe) + POINTER_AT, sizeof(word));
                found.flagsWord = word & ~ADDRESS_BITS;
                break;
            }
            ++found.inlineLength;
        }
        const std::string text = "a text held outside the value";
        Value written;
        holdCopied(reinterpret_cast<char*>(&written), text.c_str(), static_cast<std::uint32_t>(text.size()),
                   found.flagsWord);
        const Value copy(written, pool);
        if (!written.IsString() || written.GetString() != text.c_str() || written.GetStringLength() != text.size()
            || copy.GetString() == text.c_str() || std::string(copy.GetString(), copy.GetStringLength()) != text)
        {
            throw std::logic_error("ValueBlock: the library holds a copied string otherwise than expected");
        }
        return found;
    }();
    return form;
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
            const auto* block = reinterpret_cast<const char*>(m_value);
            collectAddresses(*m_value, block, m_bytes, m_addresses);
            m_ranges.push_back({0, sizeof(Value)});
            collectRanges(*m_value, block, m_bytes, m_ranges);
            std::sort(m_ranges.begin(), m_ranges.end(), [](Range a, Range b) { return a.from < b.from; });
            std::vector<Range> merged;
            for (const auto range : m_ranges)
            {
                if (!merged.empty() && range.from <= merged.back().from + merged.back().size + MERGED_GAP)
                {
                    merged.back().size = std::max(merged.back().size, range.from + range.size - merged.back().from);
                    continue;
                }
                merged.push_back(range);
            }
            m_ranges = std::move(merged);
            const auto& form = copiedStringForm();
            m_copiedStringWord = form.flagsWord;
            m_inlineLength = form.inlineLength;
            return;
        }
    }
}

std::uint32_t ValueBlock::offsetOf(const rapidjson::Value& value) const
{
    return static_cast<std::uint32_t>(reinterpret_cast<const char*>(&value) - reinterpret_cast<const char*>(m_value));
}

rapidjson::Value ValueBlock::copyInto(rapidjson::Value::AllocatorType& allocator, std::span<const BlockText> texts) const
{
    size_t outside = 0;
    for (const auto& text : texts)
    {
        outside += text.text.size() > m_inlineLength ? text.text.size() + 1 : 0;
    }
    // The whole block, room included, so that the copy's containers grow as the prototype's would.
    auto* copy = static_cast<char*>(allocator.Malloc(m_bytes + outside));
    const auto* block = reinterpret_cast<const char*>(m_value);
    for (const auto range : m_ranges)
    {
        std::memcpy(copy + range.from, block + range.from, range.size);
    }
    // The addresses are the low bits: the flags above them stay as they are.
    const auto delta = static_cast<std::uint64_t>(copy - reinterpret_cast<const char*>(m_value));
    for (const auto offset : m_addresses)
    {
        std::uint64_t word;
        std::memcpy(&word, copy + offset, sizeof(word));
        word += delta;
        std::memcpy(copy + offset, &word, sizeof(word));
    }
    char* bytes = copy + m_bytes;
    for (const auto& text : texts)
    {
        const auto length = static_cast<rapidjson::SizeType>(text.text.size());
        if (length <= m_inlineLength)
        {
            reinterpret_cast<Value*>(copy + text.at)->SetString(text.text.data(), length, allocator);
            continue;
        }
        std::memcpy(bytes, text.text.data(), length);
        bytes[length] = '\0';
        holdCopied(copy + text.at, bytes, length, m_copiedStringWord);
        bytes += length + 1;
    }
    return Value(std::move(*reinterpret_cast<Value*>(copy)));
}
} // namespace json
