// The JSON document's merges, with a name index once objects grow large.
#include <base/json.hpp>

#include <cstring>
#include <memory_resource>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "jsonCopy.hpp"

namespace json
{
namespace
{
using Value = rapidjson::Value;
using rapidjson::SizeType;

// Scanning stays linear until it has looked at this many members per member.
constexpr size_t LINEAR_SCAN_BUDGET = 512;

// Positions of the first member of each distinct name, ordered by name.
// Names are read through the object on every comparison, so the index
// stays right when appending members moves the member array.
class KeyIndex
{
public:
    // Positions go in from lowest to highest and the set refuses a name it already holds, so of
    // members that share a name the first one stays, the same one scan() returns.
    KeyIndex(const Value& object, std::pmr::memory_resource* resource)
        : m_positions(Compare {&object}, resource)
    {
        for (SizeType i = 0; i < object.MemberCount(); ++i)
        {
            m_positions.insert(i);
        }
    }

    // Position of the first member named name, or the member count.
    SizeType find(std::string_view name, SizeType count) const
    {
        const auto it = m_positions.find(name);
        return it == m_positions.end() ? count : *it;
    }

    // Call this only after the member has been appended: the insert compares names by reading the
    // object at this position.
    void add(SizeType position) { m_positions.insert(position); }

private:
    struct Compare
    {
        using is_transparent = void;
        // Not owned: the object must outlive the index and stay at this address, though its member
        // array may move.
        const Value* object;

        std::string_view name(SizeType position) const { return stringView((object->MemberBegin() + position)->name); }
        std::string_view name(std::string_view text) const { return text; }

        template<typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return name(a) < name(b);
        }
    };

    std::pmr::set<SizeType, Compare> m_positions;
};

// Linear counterpart of KeyIndex::find, with the same answer for a missing name: the member count.
// It adds the members it looked at to examined, so a hit at position 4 adds 5 and a miss adds them
// all.
SizeType scan(const Value& object, std::string_view name, size_t& examined)
{
    const SizeType count = object.MemberCount();
    auto members = object.MemberBegin();
    for (SizeType i = 0; i < count; ++i)
    {
        const auto& candidate = members[i].name;
        if (candidate.GetStringLength() == name.size()
            && std::memcmp(candidate.GetString(), name.data(), name.size()) == 0)
        {
            examined += i + 1;
            return i;
        }
    }
    examined += count;
    return count;
}

// Works in place without rollback: when a nested pair throws, what was merged before it stays
// merged.
void mergeInto(Value& destination, const Value& source, bool recursive, Value::AllocatorType& allocator)
{
    // The library gives true and false separate types, so that pair stops here, while two equal
    // scalars get as far as the object check below.
    if (destination.GetType() != source.GetType())
    {
        throw std::runtime_error("JSON objects of different types cannot be merged");
    }
    if (source.IsArray())
    {
        for (const auto& element : source.GetArray())
        {
            bool present = false;
            // The destination is read afresh for each source element, so elements just appended
            // count too: merging [1,1] into [] leaves [1].
            for (const auto& existing : destination.GetArray())
            {
                if (existing == element)
                {
                    present = true;
                    break;
                }
            }
            if (!present)
            {
                destination.PushBack(copyOf(element, allocator), allocator);
            }
        }
        return;
    }
    if (!source.IsObject())
    {
        throw std::runtime_error("JSON elements must be both either objects or arrays to be merged");
    }
    if (source.ObjectEmpty())
    {
        return;
    }

    // Declared before the index, so it is destroyed after the set whose nodes it holds.
    std::pmr::monotonic_buffer_resource scratch;
    std::optional<KeyIndex> index;
    size_t examined = 0;
    for (auto it = source.MemberBegin(); it != source.MemberEnd(); ++it)
    {
        const auto name = stringView(it->name);
        // With 100 members in the destination, the index is built once scans have looked at more
        // than 51,200. An empty destination gives 0 > 0, so the first name is scanned.
        if (!index && examined > LINEAR_SCAN_BUDGET * destination.MemberCount())
        {
            index.emplace(destination, &scratch);
        }
        // Taken before any append, so it serves both as the "not found" answer and as the new
        // member's position.
        const SizeType count = destination.MemberCount();
        const SizeType found = index ? index->find(name, count) : scan(destination, name, examined);
        if (found == count)
        {
            destination.AddMember(Value(it->name, allocator), copyOf(it->value, allocator), allocator);
            if (index)
            {
                index->add(count);
            }
            continue;
        }
        auto& current = (destination.MemberBegin() + found)->value;
        // Merging {"a":{"y":2}} into {"a":{"x":1}} keeps both x and y when recursive, and only y
        // otherwise. A scalar replaces whatever was there, but a container meeting another type
        // throws in the nested call.
        if (recursive && (it->value.IsObject() || it->value.IsArray()))
        {
            mergeInto(current, it->value, true, allocator);
        }
        else
        {
            current = copyOf(it->value, allocator);
        }
    }
}
} // namespace

void Json::merge(bool recursive, const Json& other, std::string_view basePointerPath)
{
    // The root needs no pointer: each event takes its batch's metadata there.
    auto* destination = basePointerPath.empty() ? &m_document : find(parsePath(basePointerPath, INVALID_POINTER));
    if (destination == nullptr)
    {
        throw std::runtime_error(fmt::format("Path '{}' not found", basePointerPath));
    }
    mergeInto(*destination, other.m_document, recursive, allocator());
}

void Json::merge(bool recursive, std::string_view sourcePath, std::string_view targetPath)
{
    const auto* source = find(parsePath(sourcePath, INVALID_POINTER));
    if (source == nullptr)
    {
        throw std::runtime_error(fmt::format("Path '{}' not found", sourcePath));
    }
    auto* destination = find(parsePath(targetPath, INVALID_POINTER));
    if (destination == nullptr)
    {
        throw std::runtime_error(fmt::format("Path '{}' not found", targetPath));
    }
    mergeInto(*destination, *source, recursive, allocator());
    // Reached only when the merge succeeded, so a merge that throws leaves the source in place.
    erase(sourcePath);
}
} // namespace json
