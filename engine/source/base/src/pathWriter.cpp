// The path writer: walks by field path, member indexes of large objects, typed writes
// and the undo log behind rollback (anchors and pointers given as text beside).
#include <base/pathWriter.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include <base/jsonDepthLimit.hpp>

#include "jsonShortString.hpp"
#include "pathWriterPaths.hpp"

namespace json
{
namespace
{
using rapidjson::SizeType;
using pathwriter::isPlainPointer;
using pathwriter::NO_INDEX;
using pathwriter::tokenIndex;

// Capacity of the arrays that appending and wrapping start.
constexpr SizeType NEW_ARRAY_CAPACITY = 16;

// A name kept outside the value (long, or referred to) compared by its bytes.
[[gnu::noinline]] bool sameOutsideName(const rapidjson::Value& name, std::string_view text)
{
    return stringView(name) == text;
}

// Flag bit of a name kept inside the value, in its last two bytes.
constexpr uint64_t INLINE_NAME = uint64_t {0x1000} << 48;

// An object's value as the library lays it out: its member count and
// capacity in the first word, the members' address in the low six bytes of
// the second. Members are appended here without the library's call, which
// cost more than the rest of adding one.
static_assert(RAPIDJSON_48BITPOINTER_OPTIMIZATION == 1 && sizeof(rapidjson::Value) == 16
                  && sizeof(rapidjson::Value::Member) == 32 && std::endian::native == std::endian::little,
              "an object is laid out where the library keeps it");
constexpr uint64_t ADDRESS_BITS = (uint64_t {1} << 48) - 1;
// The capacity the library gives an object's first member.
constexpr SizeType FIRST_CAPACITY = 16;

// A value moved into a slot that holds none (the library's raw assignment). A
// value overwritten so holds nothing to free: the pool frees it with the document.
static_assert(!rapidjson::Value::AllocatorType::kNeedFree, "values are overwritten without being destroyed");
inline void place(rapidjson::Value& slot, const rapidjson::Value& value) noexcept
{
    std::memcpy(static_cast<void*>(&slot), static_cast<const void*>(&value), sizeof(slot));
}

inline void placeNull(rapidjson::Value& slot) noexcept
{
    std::memset(static_cast<void*>(&slot), 0, sizeof(slot));
}

// The key (a value's bytes), with a null value, appended to an object that
// has room for it; false when it has none.
inline bool appendInRoom(rapidjson::Value& object, const void* key, rapidjson::Value*& value) noexcept
{
    uint64_t words[2];
    std::memcpy(words, static_cast<const void*>(&object), sizeof(words));
    const auto size = static_cast<uint32_t>(words[0]);
    if (size >= static_cast<uint32_t>(words[0] >> 32))
    {
        return false;
    }
    auto* member = reinterpret_cast<rapidjson::Value::Member*>(words[1] & ADDRESS_BITS) + size;
    std::memcpy(static_cast<void*>(&member->name), key, sizeof(member->name));
    placeNull(member->value);
    const uint32_t grown = size + 1;
    std::memcpy(static_cast<void*>(&object), &grown, sizeof(grown));
    value = &member->value;
    return true;
}

// Makes the null at `slot` an object whose one member is the key, null, with
// the capacity the library would give it; gives that member's value.
inline rapidjson::Value& objectOfOne(rapidjson::Value& slot, const rapidjson::Value& key,
                                     rapidjson::Value::AllocatorType& allocator)
{
    auto* members = static_cast<rapidjson::Value::Member*>(
        allocator.Malloc(FIRST_CAPACITY * sizeof(rapidjson::Value::Member)));
    place(members->name, key);
    placeNull(members->value);
    const rapidjson::Value object(rapidjson::kObjectType);
    uint64_t words[2];
    std::memcpy(words, static_cast<const void*>(&object), sizeof(words));
    words[0] = 1 | uint64_t {FIRST_CAPACITY} << 32;
    words[1] = (words[1] & ~ADDRESS_BITS) | reinterpret_cast<uintptr_t>(members);
    std::memcpy(static_cast<void*>(&slot), words, sizeof(words));
    return members->value;
}

// Whether a member's name is the token's: told by two words where the library
// keeps the name inside the value, by its bytes otherwise.
inline bool sameName(const rapidjson::Value& name, const uint64_t* image, const uint64_t* mask, std::string_view text)
{
    uint64_t words[2];
    std::memcpy(words, static_cast<const void*>(&name), sizeof(words));
    if (((words[0] & mask[0]) == image[0]) & ((words[1] & mask[1]) == image[1]))
    {
        return true;
    }
    return (words[1] & INLINE_NAME) == 0 && sameOutsideName(name, text);
}

// The filter bit of a short name's first byte (0 when empty).
inline uint64_t nameBit(unsigned char first) noexcept
{
    return uint64_t {1} << (first & 63);
}

// A short name held outside its value (a referred one): its bit; none for a
// long one, which no short token equals.
[[gnu::noinline]] uint64_t outsideNameBit(const rapidjson::Value& name) noexcept
{
    const auto text = stringView(name);
    return text.size() > SHORT_STRING_BYTES ? 0 : nameBit(text.empty() ? 0 : static_cast<unsigned char>(text[0]));
}

// A filter of an object's member names: the bit of each short one, and bit 0,
// the bit of every long token, always.
uint64_t nameBits(const rapidjson::Value& object) noexcept
{
    uint64_t bits = 1;
    const SizeType count = object.MemberCount();
    if (count == 0)
    {
        return bits;
    }
    for (const auto *member = &*object.MemberBegin(), *end = member + count; member != end; ++member)
    {
        // An inline name keeps its first byte in byte 0, its zero when empty.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&member->name);
        bits |= (bytes[15] & detail::INLINE_BIT) != 0 ? nameBit(bytes[0]) : outsideNameBit(member->name);
    }
    return bits;
}
} // namespace

PathWriter::Member* PathWriter::findByName(Member* member, Member* end, const FieldPath::Token& token,
                                           std::string_view text)
{
    for (; member != end; ++member)
    {
        if (sameName(member->name, token.image, token.mask, text))
        {
            return member;
        }
    }
    return nullptr;
}

// Positions of the first member of each distinct name, ordered by name. The
// names are read through `members`, which follows the array when it moves.
struct PathWriter::MemberIndex
{
    struct ByName
    {
        using is_transparent = void;
        const MemberIndex* owner;

        std::string_view name(uint32_t position) const { return stringView(owner->members[position].name); }
        static std::string_view name(std::string_view text) { return text; }

        template<typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return name(a) < name(b);
        }
    };

    explicit MemberIndex(const Member* array)
        : members(array)
        , positions(ByName {this})
    {
    }
    MemberIndex(const MemberIndex&) = delete;
    MemberIndex& operator=(const MemberIndex&) = delete;

    const Member* members;
    uint64_t indexedCount = 0;
    std::set<uint32_t, ByName> positions;
};

PathWriter::FieldPath::FieldPath(std::string text)
    : m_text(std::move(text))
    , m_plain(isPlainPointer(m_text))
{
    if (!m_plain && !m_text.empty() && m_text[0] == '#')
    {
        rapidjson::Pointer fragment(m_text.data(), m_text.size());
        if (fragment.IsValid())
        {
            m_fragment.emplace(std::move(fragment));
        }
    }
    if (!m_plain || m_text.find('~') != std::string::npos || m_text.size() > UINT32_MAX)
    {
        return;
    }
    m_names = true;
    for (size_t begin = 1; begin <= m_text.size(); ++m_count)
    {
        if (m_count == maxTokens)
        {
            m_count = 0;
            m_names = false;
            return;
        }
        const size_t end = std::min(m_text.find('/', begin), m_text.size());
        const auto name = std::string_view(m_text).substr(begin, end - begin);
        auto& token = m_tokens[m_count];
        token = {static_cast<uint32_t>(begin), static_cast<uint32_t>(name.size()), tokenIndex(name), {}, {}};
        if (name.size() <= SHORT_STRING_BYTES)
        {
            const rapidjson::Value image = shortString(name);
            std::memcpy(token.image, &image, sizeof(token.image));
            const auto bytes = [](size_t count) { return count >= 8 ? ~uint64_t {0} : (uint64_t {1} << (8 * count)) - 1; };
            // Bytes 13-15: the length and the flags.
            constexpr uint64_t LENGTH_AND_FLAGS = ~uint64_t {0} << (8 * (SHORT_STRING_BYTES - 8));
            token.mask[0] = bytes(name.size());
            token.mask[1] = (name.size() > 8 ? bytes(name.size() - 8) : 0) | LENGTH_AND_FLAGS;
        }
        m_names = m_names && m_tokens[m_count].index == NO_INDEX && name != "-";
        begin = end + 1;
    }
    m_split = true;
}

PathWriter::PathWriter(Json& document, size_t indexThreshold)
    : m_document(document)
    , m_indexThreshold(indexThreshold)
{
}

size_t PathWriter::indexCount() const
{
    return m_indexes ? m_indexes->size() : 0;
}

PathWriter::Anchor PathWriter::root()
{
    return Anchor(this, &m_document.m_document, 0);
}

void PathWriter::checkRelative(const Anchor& anchor, const Path& path) const
{
    if (anchor.m_writer != this)
    {
        throw std::runtime_error("Anchor does not belong to this PathWriter");
    }
    if (!path.valid())
    {
        throw std::runtime_error(fmt::format("Invalid relative pointer path '{}'", path.text()));
    }
}

[[gnu::always_inline]] inline PathWriter::Lookup PathWriter::lookupMember(Value& object, std::string_view name)
{
    if (object.MemberCount() > m_indexThreshold)
    {
        return lookupIndexed(object, name);
    }
    return {findMember(object, name), nullptr};
}

PathWriter::Lookup PathWriter::lookupIndexed(Value& object, std::string_view name)
{
    const SizeType count = object.MemberCount();
    Member* members = &*object.MemberBegin();

    if (!m_indexes)
    {
        m_indexes = std::make_unique<Indexes>();
    }
    auto entry = m_indexes->find(members);
    if (entry == m_indexes->end())
    {
        entry = m_indexes->emplace(members, std::make_unique<MemberIndex>(members)).first;
    }
    MemberIndex& index = *entry->second;
    if (index.indexedCount != count)
    {
        // Inserted in member order, so a repeated name keeps its first position.
        index.positions.clear();
        for (SizeType i = 0; i < count; ++i)
        {
            index.positions.insert(i);
        }
        index.indexedCount = count;
    }
    const auto found = index.positions.find(name);
    return {found == index.positions.end() ? nullptr : members + *found, &index};
}

[[gnu::always_inline]] inline PathWriter::Value PathWriter::keyOf(std::string_view name, const FieldPath::Token* token)
{
    if (token != nullptr && token->mask[1] != 0)
    {
        Value key;
        std::memcpy(static_cast<void*>(&key), token->image, sizeof(token->image));
        return key;
    }
    return stringIn(name, m_document.allocator());
}

// In line in every walk: it runs for most levels a capture creates.
[[gnu::always_inline]] inline PathWriter::Value& PathWriter::addMember(Value& object, std::string_view name,
                                                                       MemberIndex* index, const FieldPath::Token* token)
{
    const SizeType count = object.MemberCount();
    const Member* before = count > 0 ? &*object.MemberBegin() : nullptr;
    object.AddMember(keyOf(name, token), Value(), m_document.allocator());
    Member* members = &*object.MemberBegin();
    if (before != nullptr && before != members)
    {
        moved(before, count * sizeof(Member), members);
    }
    if (index != nullptr)
    {
        reindex(*index, members, count);
    }
    return members[count].value;
}

void PathWriter::reindex(MemberIndex& index, Member* members, SizeType added)
{
    if (index.members != members)
    {
        auto node = m_indexes->extract(index.members);
        index.members = members;
        node.key() = members;
        auto refiled = m_indexes->insert(std::move(node));
        if (!refiled.inserted)
        {
            // What was filed there described an array that no longer exists.
            refiled.position->second = std::move(refiled.node.mapped());
        }
    }
    if (index.indexedCount == added)
    {
        index.positions.insert(added);
        index.indexedCount = added + 1;
    }
}

PathWriter::Value& PathWriter::pushNull(Value& array)
{
    const SizeType size = array.Size();
    const Value* before = size > 0 ? array.Begin() : nullptr;
    array.PushBack(Value(), m_document.allocator());
    if (before != nullptr && before != array.Begin())
    {
        moved(before, size * sizeof(Value), array.Begin());
    }
    return array[size];
}

void PathWriter::moved(const void* from, size_t bytes, const void* to)
{
    const auto begin = reinterpret_cast<uintptr_t>(from);
    m_changes.forEach(
        [&](Change& change)
        {
            const auto at = reinterpret_cast<uintptr_t>(change.at);
            if (at >= begin && at - begin < bytes)
            {
                change.at = reinterpret_cast<Value*>(reinterpret_cast<uintptr_t>(to) + (at - begin));
            }
        });
}

[[gnu::always_inline]] inline void PathWriter::keep(Change::Kind kind, Value& at, Walk& walk)
{
    if (walk.fresh)
    {
        return;
    }
    walk.fresh = true;
    walk.change.kind = kind;
    walk.change.at = &at;
    if (kind == Change::Kind::REPLACED)
    {
        walk.change.former.Swap(at);
    }
}

[[gnu::always_inline]] inline void PathWriter::record(Change::Kind kind, Value& at)
{
    if (m_open)
    {
        Change& change = m_changes.push(kind, &at);
        if (kind == Change::Kind::REPLACED)
        {
            change.former.Swap(at);
        }
    }
}

inline void PathWriter::keepReplaced(Value& at, bool fresh)
{
    if (!fresh)
    {
        record(Change::Kind::REPLACED, at);
    }
}

void PathWriter::undo(Change& change) noexcept
{
    Value* at = change.at;
    switch (change.kind)
    {
        case Change::Kind::NONE: break;
        case Change::Kind::MEMBER_ADDED: at->RemoveMember(at->MemberEnd() - 1); break;
        case Change::Kind::ELEMENT_ADDED: at->PopBack(); break;
        case Change::Kind::REPLACED: at->Swap(change.former); break;
        case Change::Kind::WRAPPED:
        {
            Value inner;
            inner.Swap(*at->Begin());
            at->Swap(inner);
            break;
        }
    }
}

inline PathWriter::Change& PathWriter::ChangeLog::push(Change::Kind kind, Value* at)
{
    if (m_count < INLINE_CHANGES)
    {
        return *::new (static_cast<void*>(m_inline + m_count++ * sizeof(Change))) Change {kind, at, Value()};
    }
    if (m_more.empty())
    {
        m_more.reserve(INLINE_CHANGES * 4);
    }
    return m_more.emplace_back(Change {kind, at, Value()});
}

inline void PathWriter::ChangeLog::clear() noexcept
{
    std::destroy_n(held(), m_count);
    m_count = 0;
    m_more.clear();
}

PathWriter::ChangeLog::~ChangeLog()
{
    // Most writers keep no change.
    if (m_count != 0)
    {
        clear();
    }
}

namespace
{
// Out of line: most writers keep no index, and its teardown in line costs each of them registers.
template<typename T>
[[gnu::noinline]] void deleteOutOfLine(T* owned) noexcept
{
    delete owned;
}
} // namespace

PathWriter::~PathWriter()
{
    if (m_indexes) [[unlikely]]
    {
        deleteOutOfLine(m_indexes.release());
    }
}

template<typename F>
inline void PathWriter::ChangeLog::forEach(F&& f)
{
    Change* changes = held();
    for (size_t i = 0; i < m_count; ++i)
    {
        f(changes[i]);
    }
    for (auto& change : m_more)
    {
        f(change);
    }
}

void PathWriter::ChangeLog::undoAll() noexcept
{
    for (auto change = m_more.rbegin(); change != m_more.rend(); ++change)
    {
        undo(*change);
    }
    Change* changes = held();
    for (size_t i = m_count; i-- > 0;)
    {
        undo(changes[i]);
    }
    clear();
}

void PathWriter::begin()
{
    if (m_open)
    {
        throw std::logic_error("A transaction is already open");
    }
    m_open = true;
}

void PathWriter::commit()
{
    m_changes.clear();
    m_open = false;
}

void PathWriter::rollback() noexcept
{
    m_changes.undoAll();
    // Positions in them may name members that are gone.
    m_indexes.reset();
    m_open = false;
}

inline void PathWriter::forgetIndex(const Value& value)
{
    // Indexes below the value stay: their member arrays are never reused.
    if (m_indexes && value.IsObject() && value.MemberCount() > 0)
    {
        m_indexes->erase(&*value.MemberBegin());
    }
}

PathWriter::Value* PathWriter::findWalk(Value& start, Tokens tokens)
{
    Value* value = &start;
    std::string_view name;
    SizeType index = NO_INDEX;
    while (tokens.next(name, index))
    {
        if (value->IsObject())
        {
            const auto found = lookupMember(*value, name);
            if (found.member == nullptr)
            {
                return nullptr;
            }
            value = &found.member->value;
        }
        else if (value->IsArray() && index != NO_INDEX && index < value->Size())
        {
            value = &(*value)[index];
        }
        else
        {
            return nullptr;
        }
    }
    return value;
}

namespace
{
// Padding an array with nulls up to any index ("4294967294" too) would let one
// path exhaust memory: only an index at most one past the end is written.
void refusePastEnd(rapidjson::SizeType index, rapidjson::SizeType size)
{
    if (index > size)
    {
        throw std::runtime_error(
            fmt::format("Array index {} is past the end of an array of {} elements", index, size));
    }
}
} // namespace

template<typename Levels>
PathWriter::Value& PathWriter::runWalk(Levels&& levels, bool& fresh)
{
    Walk walk;
    Value* target = nullptr;
    try
    {
        target = &levels(walk);
    }
    catch (...)
    {
        undo(walk.change);
        m_indexes.reset();
        throw;
    }
    if (m_open && walk.change.kind != Change::Kind::NONE)
    {
        m_changes.push(walk.change.kind, walk.change.at).former.Swap(walk.change.former);
    }
    fresh = walk.fresh;
    return *target;
}

PathWriter::Value& PathWriter::createWalk(Value& start, Tokens&& tokens, bool& fresh)
{
    size_t depth = 0;
    return createWalk(start, std::move(tokens), depth, fresh);
}

PathWriter::Value& PathWriter::createWalk(Value& start, Tokens&& tokens, size_t& depth, bool& fresh)
{
    depth += tokens.levels();
    if (depth > MAX_DEPTH)
    {
        refuseDeepPath(depth);
    }
    return runWalk([&](Walk& walk) -> Value& { return walkLevels(start, tokens, walk); }, fresh);
}

[[gnu::always_inline]] inline PathWriter::Value& PathWriter::memberOf(Value& object, std::string_view name, Walk& walk)
{
    const auto found = lookupMember(object, name);
    if (found.member != nullptr)
    {
        return found.member->value;
    }
    keep(Change::Kind::MEMBER_ADDED, object, walk);
    return addMember(object, name, found.index);
}

// The first value the walk changes is kept; everything after it is new.
PathWriter::Value& PathWriter::walkLevels(Value& start, Tokens& tokens, Walk& walk)
{
    Value* value = &start;
    std::string_view name;
    SizeType index = NO_INDEX;
    while (tokens.next(name, index))
    {
        if (value->IsArray() && name == "-")
        {
            keep(Change::Kind::ELEMENT_ADDED, *value, walk);
            value = &pushNull(*value);
            continue;
        }
        if (index == NO_INDEX)
        {
            if (!value->IsObject())
            {
                keep(Change::Kind::REPLACED, *value, walk);
                value->SetObject();
            }
        }
        else if (!value->IsArray() && !value->IsObject())
        {
            refusePastEnd(index, 0);
            keep(Change::Kind::REPLACED, *value, walk);
            value->SetArray();
        }

        if (value->IsArray())
        {
            refusePastEnd(index, value->Size());
            if (index == value->Size())
            {
                keep(Change::Kind::ELEMENT_ADDED, *value, walk);
                value = &pushNull(*value);
            }
            else
            {
                value = &(*value)[index];
            }
        }
        else
        {
            value = &memberOf(*value, name, walk);
        }
    }
    return *value;
}

[[gnu::always_inline]] inline std::string_view PathWriter::nameOf(const FieldPath& path, const FieldPath::Token& token)
{
    return std::string_view(path.m_text.data() + token.begin, token.length);
}

[[gnu::always_inline]] inline PathWriter::Lookup PathWriter::lookupToken(Value& object, const FieldPath& path,
                                                                        const FieldPath::Token& token)
{
    const SizeType count = object.MemberCount();
    if (count > m_indexThreshold || token.mask[1] == 0)
    {
        return lookupMember(object, nameOf(path, token));
    }
    // Names kept inside their values in line; from the first one kept outside on, out of it, so
    // that the loop keeps no register for a call.
    Member* member = count == 0 ? nullptr : &*object.MemberBegin();
    Member* const end = member + count;
    for (; member != end; ++member)
    {
        uint64_t words[2];
        std::memcpy(words, static_cast<const void*>(&member->name), sizeof(words));
        if ((words[1] & INLINE_NAME) == 0)
        {
            return {findByName(member, end, token, nameOf(path, token)), nullptr};
        }
        if (((words[0] & token.mask[0]) == token.image[0]) & ((words[1] & token.mask[1]) == token.image[1]))
        {
            return {member, nullptr};
        }
    }
    return {nullptr, nullptr};
}

[[gnu::always_inline]] inline uint8_t PathWriter::sharedLevels(const FieldPath& before, const FieldPath& path)
{
    // Most paths part at their first name, told by its first bytes.
    if (before.m_tokens[0].image[0] != path.m_tokens[0].image[0])
    {
        return 0;
    }
    const uint8_t most = std::min(before.m_count, path.m_count);
    uint8_t level = 0;
    for (; level < most; ++level)
    {
        const auto& a = before.m_tokens[level];
        const auto& b = path.m_tokens[level];
        // Images are equal exactly when short names are.
        const bool same = b.mask[1] != 0 ? ((a.image[0] ^ b.image[0]) | (a.image[1] ^ b.image[1])) == 0
                                         : a.length == b.length
                                               && std::memcmp(before.m_text.data() + a.begin,
                                                              path.m_text.data() + b.begin, b.length)
                                                      == 0;
        if (!same)
        {
            break;
        }
    }
    return level;
}

template<bool MayLog>
[[gnu::always_inline]] inline PathWriter::Value& PathWriter::walkNames(const FieldPath& path, Value** levels, uint8_t from,
                                                                      bool absent)
{
    const auto keep = [&](Change::Kind kind, Value& at)
    {
        if constexpr (MayLog)
        {
            record(kind, at);
        }
    };
    static_assert(FieldPath::maxTokens <= MAX_DEPTH, "a split path is never refused for its depth");
    Value* value = levels[from];
    // Walked by pointers: a level's token and where its value is noted.
    const FieldPath::Token* const end = path.m_tokens.data() + path.m_count;
    Value** level = levels + from + 1;
    for (const FieldPath::Token* token = path.m_tokens.data() + from; token != end; ++token, ++level)
    {
        if (!value->IsObject())
        {
            // Kept whole by the log, or overwritten: the object made below takes the slot.
            keep(Change::Kind::REPLACED, *value);
            value = &objectOfOne(*value, keyOf(nameOf(path, *token), token), m_document.allocator());
        }
        else
        {
            // Only the walk's first level is told absent.
            const auto found = absent ? Lookup {nullptr, nullptr} : lookupToken(*value, path, *token);
            if (found.member != nullptr)
            {
                value = &found.member->value;
                *level = value;
                continue;
            }
            keep(Change::Kind::MEMBER_ADDED, *value);
            Value* added = nullptr;
            if (found.index == nullptr && token->mask[1] != 0 && appendInRoom(*value, token->image, added))
            {
                value = added;
            }
            else
            {
                value = &addMember(*value, nameOf(path, *token), found.index, token);
            }
        }
        *level = value;
        // Below the change all is new: objects of one member each.
        while (++token != end)
        {
            value = &objectOfOne(*value, keyOf(nameOf(path, *token), token), m_document.allocator());
            *++level = value;
        }
        return *value;
    }
    forgetIndex(*value);
    keep(Change::Kind::REPLACED, *value);
    return *value;
}

void PathWriter::overwriteAt(Value& start, Tokens&& tokens, size_t depth, Value& value)
{
    bool fresh = false;
    Value& target = createWalk(start, std::move(tokens), depth, fresh);
    overwrite(target, value, fresh);
}

void PathWriter::overwrite(Value& target, Value& value, bool fresh)
{
    forgetIndex(target);
    keepReplaced(target, fresh);
    target = value;
}

void PathWriter::append(Value& start, size_t depth, const Path& path, Value& element)
{
    auto& allocator = m_document.allocator();
    Value* target = findWalk(start, path.tokens(m_token));
    bool fresh = false;
    if (target == nullptr)
    {
        target = &createWalk(start, path.tokens(m_token), depth, fresh);
    }
    else if (target->IsArray())
    {
        record(Change::Kind::ELEMENT_ADDED, *target);
        const SizeType size = target->Size();
        const Value* before = size > 0 ? target->Begin() : nullptr;
        target->PushBack(element, allocator);
        if (before != nullptr && before != target->Begin())
        {
            moved(before, size * sizeof(Value), target->Begin());
        }
        return;
    }
    else
    {
        forgetIndex(*target);
    }
    keepReplaced(*target, fresh);
    target->SetArray().Reserve(NEW_ARRAY_CAPACITY, allocator).PushBack(element, allocator);
}

bool PathWriter::wrap(Value& start, const Path& path)
{
    Value* target = findWalk(start, path.tokens(m_token));
    if (target == nullptr)
    {
        return false;
    }
    record(Change::Kind::WRAPPED, *target);
    // The former value keeps its member array, so its index stays valid.
    Value former;
    former.Swap(*target);
    auto& allocator = m_document.allocator();
    target->SetArray().Reserve(NEW_ARRAY_CAPACITY, allocator).PushBack(former, allocator);
    return true;
}

PathWriter::Value* PathWriter::slot(const FieldPath& path)
{
    if (path.m_names)
    {
        Value* levels[FieldPath::maxTokens + 1] = {&m_document.m_document};
        return &walkNames<true>(path, levels, 0, false);
    }
    if (!path.m_plain && !path.m_fragment)
    {
        return nullptr;
    }
    bool fresh = false;
    Value& target = createWalk(m_document.m_document,
                               path.m_fragment ? Tokens(*path.m_fragment, false)
                               : path.m_split  ? Tokens(path)
                                               : Tokens(path.m_text, m_token, false),
                               fresh);
    forgetIndex(target);
    keepReplaced(target, fresh);
    return &target;
}

void PathWriter::setString(std::string_view value, const FieldPath& path)
{
    Capture capture {&path, Capture::Kind::STRING, {}};
    capture.text = {value.data(), value.size()};
    setCaptures(&capture, 1);
}

void PathWriter::setInt(int value, const FieldPath& path)
{
    Capture capture {&path, Capture::Kind::INT, {}};
    capture.integer = value;
    setCaptures(&capture, 1);
}

void PathWriter::setJson(const FieldPath& path, const Json& value)
{
    if (Value* target = slot(path))
    {
        Value copy(value.m_document, m_document.allocator());
        *target = copy;
        return;
    }
    m_document.set(path.m_text, value);
}

inline void PathWriter::assign(Value& target, const Capture& capture, rapidjson::Document::AllocatorType& allocator)
{
    // Most captures are texts.
    if (capture.kind == Capture::Kind::STRING) [[likely]]
    {
        // The target holds nothing the document needs (it was kept or is new).
        place(target, stringIn(std::string_view(capture.text.data, capture.text.size), allocator));
        return;
    }
    switch (capture.kind)
    {
        case Capture::Kind::STRING: break;
        case Capture::Kind::BOOL: target.SetBool(capture.boolean); break;
        case Capture::Kind::INT: target.SetInt(capture.integer); break;
        case Capture::Kind::INT64: target.SetInt64(capture.int64); break;
        case Capture::Kind::UINT64: target.SetUint64(capture.uint64); break;
        case Capture::Kind::DOUBLE: target.SetDouble(capture.real); break;
    }
}

void PathWriter::setCaptures(const Capture* captures, size_t count)
{
    if (m_open)
    {
        writeCaptures<true>(captures, count);
    }
    else
    {
        writeCaptures<false>(captures, count);
    }
}

template<bool MayLog>
void PathWriter::writeCaptures(const Capture* captures, size_t count)
{
    // levels[i] is the value at level i of the last path of names written:
    // only members are added below the levels a next path shares, so they
    // stay where they are and are the first members of their names still.
    // A walk reads only the root and the levels the one before it wrote.
    Value* levels[FieldPath::maxTokens + 1];
    levels[0] = &m_document.m_document;
    auto& allocator = m_document.allocator();
    const FieldPath* previous = nullptr;
    // Most lookups in the root are of a name it lacks, each a scan of all its
    // members: a bit clear in this filter tells it without one. The filter
    // holds the bits of every name the root holds (more, once a write took the
    // root or one of its names away) while only these walks add to the root.
    // A root indexed at the start is looked up always, so that its index learns
    // what is added; one that grows past the threshold here has its index made
    // again at its next lookup. A walk from a later level shares its first
    // name, whose bit is set.
    uint64_t rootNames = levels[0]->IsObject() && levels[0]->MemberCount() <= m_indexThreshold
                             ? nameBits(*levels[0])
                             : ~uint64_t {0};
    for (const Capture* capture = captures; capture != captures + count; ++capture)
    {
        const FieldPath& path = *capture->path;
        Value* target = nullptr;
        if (path.m_names)
        {
            const uint8_t from = previous != nullptr ? sharedLevels(*previous, path) : 0;
            // The bit of a short first name's first byte, its image's byte 0; a long
            // name's image, and the first token of a path of no names, are zero: bit 0.
            const uint64_t bit = nameBit(static_cast<unsigned char>(path.m_tokens[0].image[0]));
            const bool absent = (rootNames & bit) == 0;
            rootNames |= bit;
            target = &walkNames<MayLog>(path, levels, from, absent);
            previous = &path;
        }
        else
        {
            // Walked by another route, which may move what the levels point into
            // and add to the root.
            previous = nullptr;
            rootNames = ~uint64_t {0};
            target = slot(path);
        }
        if (target != nullptr)
        {
            assign(*target, *capture, allocator);
            continue;
        }
        switch (capture->kind)
        {
            case Capture::Kind::STRING:
                m_document.setString(std::string_view(capture->text.data, capture->text.size), path.m_text);
                break;
            case Capture::Kind::BOOL: m_document.setBool(capture->boolean, path.m_text); break;
            case Capture::Kind::INT: m_document.setInt(capture->integer, path.m_text); break;
            case Capture::Kind::INT64: m_document.setInt64(capture->int64, path.m_text); break;
            case Capture::Kind::UINT64: m_document.setUint64(capture->uint64, path.m_text); break;
            case Capture::Kind::DOUBLE: m_document.setDouble(capture->real, path.m_text); break;
        }
    }
}
} // namespace json
