// The engine's JSON document over RapidJSON: reads, writes, copies and pointer access
// by path, used by every component that handles events and content.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <base/error.hpp>

namespace json
{
class PathWriter;

// The engine's JSON document: a RapidJSON document that owns every string it
// holds. Paths are JSON-pointer texts; a document has no lock of its own.
class Json
{
public:
    enum class Type : int
    {
        Null = 0,
        Object = 1,
        Array = 2,
        String = 3,
        Number = 4,
        Boolean = 5
    };

    // Result of the string reads through a parsed pointer.
    enum ReadStatus : int
    {
        Found = 0,
        Missing = 1,
        NotString = 2
    };

    Json();
    Json(const Json& other);
    Json(Json&& other) noexcept;
    Json& operator=(Json&& other) noexcept;
    Json& operator=(const Json& other);
    ~Json();

    // Adopts a document assembled with the library (root, pool, parse stack).
    explicit Json(rapidjson::Document&& document);
    // Compact copy of a value: one block sized exactly for the copy.
    explicit Json(const rapidjson::Value& value);
    // Object of deep copies of the view's members, in order, repeated names kept.
    explicit Json(const rapidjson::Value::ConstObject& object);
    explicit Json(const char* text);
    explicit Json(std::string_view text);
    // Parses into one block sized from arenaHint (0: from the text length).
    Json(std::string_view text, size_t arenaHint);

    // Deep copy into one block sized exactly for the copy, as from a value.
    static Json copyCompact(const Json& other);

    // Storage: bytes in use in the document's pool, and what its chunks offer.
    size_t TEST_allocatedBytes() const;
    size_t TEST_poolCapacity() const;

    // Serialisation (pure ASCII output; invalid UTF-8 and non-finite numbers
    // are repaired in a second pass).
    std::string str() const;
    // The same text after what `out` holds, written there directly; `out` is
    // left as it was when the text cannot be made.
    void appendStr(std::string& out) const;
    std::optional<std::string> str(std::string_view path) const;
    std::string prettyStr() const;

    // Whole-document operations.
    void eraseByKeyPrefix(std::string_view prefix);
    // The values stay in this document's pool: keep it alive and unchanged
    // while the extracted documents are used.
    std::unordered_map<std::string, Json> extractObjectMembers();
    std::optional<base::Error> validate(const Json& schema) const;

    // Paths.
    static std::string dotPathToPointer(std::string_view path, bool literal = false);
    ReadStatus readString(const rapidjson::Pointer& pointer, std::string& out) const;
    // Inline: called for several fields of every event, and the call and its
    // returned pair cost as much as the walk's last level.
    std::pair<ReadStatus, std::string_view> readStringView(const rapidjson::Pointer& pointer) const noexcept
    {
        const auto* value = find(pointer);
        if (value == nullptr)
        {
            return {Missing, {}};
        }
        if (!value->IsString())
        {
            return {NotString, {}};
        }
        return {Found, std::string_view(value->GetString(), value->GetStringLength())};
    }

    // Tests and measurements.
    bool exists(std::string_view basePointerPath = "") const;
    bool isNull(std::string_view basePointerPath = "") const;
    bool isBool(std::string_view basePointerPath = "") const;
    bool isNumber(std::string_view basePointerPath = "") const;
    bool isInt(std::string_view basePointerPath = "") const;
    bool isInt64(std::string_view basePointerPath = "") const;
    bool isUint64(std::string_view basePointerPath = "") const;
    bool isDouble(std::string_view basePointerPath = "") const;
    bool isFloat(std::string_view basePointerPath = "") const;
    bool isString(std::string_view basePointerPath = "") const;
    bool isArray(std::string_view basePointerPath = "") const;
    bool isObject(std::string_view basePointerPath = "") const;
    bool isEmpty(std::string_view basePointerPath = "") const;
    size_t size(std::string_view basePointerPath = "") const;
    std::string typeName(std::string_view basePointerPath = "") const;
    Type type(std::string_view basePointerPath = "") const;

    // Typed reads: empty when the path does not resolve or holds another kind.
    std::optional<std::string> getString(std::string_view basePointerPath = "") const;
    std::optional<int> getInt(std::string_view basePointerPath = "") const;
    std::optional<int64_t> getInt64(std::string_view basePointerPath = "") const;
    template<typename T>
    std::optional<T> get(std::string_view basePointerPath = "") const;
    std::optional<double> getDouble(std::string_view basePointerPath = "") const;
    std::optional<double> getNumberAsDouble(std::string_view basePointerPath = "") const;
    std::optional<bool> getBool(std::string_view basePointerPath = "") const;

    // Comparisons (deep equality; false when a path does not resolve).
    bool equals(std::string_view basePointerPath, const Json& other) const;
    bool equalsString(std::string_view basePointerPath, std::string_view text) const;
    bool equalsAtPaths(std::string_view firstPath, std::string_view secondPath) const;
    bool operator==(const Json& other) const { return equals("", other); }

    // Writes: the path is created as needed and whatever was there replaced.
    void setNull(std::string_view basePointerPath = "");
    void setBool(bool value, std::string_view basePointerPath = "");
    void setInt(int value, std::string_view basePointerPath = "");
    void setInt(int64_t value, std::string_view basePointerPath = "");
    void setInt64(int64_t value, std::string_view basePointerPath = "");
    void setUint64(uint64_t value, std::string_view basePointerPath = "");
    void setDouble(float value, std::string_view basePointerPath = "");
    void setDouble(double value, std::string_view basePointerPath = "");
    void setFloat(float value, std::string_view basePointerPath = "");
    void setString(std::string_view value, std::string_view basePointerPath = "");
    void setArray(std::string_view basePointerPath = "");
    void setObject(std::string_view basePointerPath = "");
    void set(std::string_view basePointerPath, const Json& value);
    void setFromPath(std::string_view targetPath, std::string_view sourcePath);

    // Copying reads: every document handed out is a compact copy.
    std::optional<Json> getJson(std::string_view basePointerPath = "") const;
    std::optional<std::vector<Json>> getArray(std::string_view basePointerPath = "") const;
    std::optional<std::vector<std::tuple<std::string, Json>>> getObject(std::string_view basePointerPath = "") const;
    std::optional<std::vector<std::string>> getFields(std::string_view basePointerPath = "") const;
    std::optional<std::vector<std::string>> getFieldPaths() const;

    // Editing, merging and structure.
    void appendJson(const Json& value, std::string_view basePointerPath = "");
    void appendString(std::string_view value, std::string_view basePointerPath = "");
    bool erase(std::string_view basePointerPath = "");
    bool eraseIfKey(const std::function<bool(const std::string&)>& test,
                    bool recursive = false,
                    const std::string& basePointerPath = "");
    size_t eraseMembersByValue(std::string_view basePointerPath, const Json& value);
    size_t eraseDuplicateKeys();
    // Runs the edit on the value at the path, in place, with the document's
    // allocator; false when the path does not resolve. Strings the edit stores
    // must be copies made with that allocator.
    bool editInPlace(std::string_view basePointerPath,
                     const std::function<void(rapidjson::Value&, rapidjson::Document::AllocatorType&)>& edit);
    std::optional<base::Error> checkDuplicateKeys() const;
    void merge(bool recursive, const Json& other, std::string_view basePointerPath = "");
    void merge(bool recursive, std::string_view sourcePath, std::string_view targetPath);
    static Json makeSingleMemberObject(const std::string& name, const Json& value);
    // Key paths: every token is a member name, digits included.
    void setStringKeyPath(std::string_view value, std::string_view basePointerPath);
    void setNullKeyPath(std::string_view basePointerPath);

    // Through a pointer parsed once (makeJsonPointer), for paths used on
    // every event. The value is read in place: null when the pointer does not
    // resolve, valid until the document changes.
    const rapidjson::Value* at(const rapidjson::Pointer& pointer) const noexcept { return find(pointer); }
    void set(const rapidjson::Pointer& pointer, const Json& value);
    void setObject(const rapidjson::Pointer& pointer);
    void appendString(std::string_view value, const rapidjson::Pointer& pointer);
    bool erase(const rapidjson::Pointer& pointer);
    bool editInPlace(const rapidjson::Pointer& pointer,
                     const std::function<void(rapidjson::Value&, rapidjson::Document::AllocatorType&)>& edit);
    // The same on the value the path leads to, created as set() creates it
    // (null when new), so that writes below it walk the path once. A template:
    // the edit runs on every event, and a call through std::function cost as
    // much as the edit; in line, as a call of its own cost its callers nearly as much.
    template<typename Edit>
    __attribute__((always_inline)) void editCreated(const rapidjson::Pointer& pointer, Edit&& edit)
    {
        auto& value = create(pointer);
        edit(value, allocator());
    }

    friend std::ostream& operator<<(std::ostream& os, const Json& json);

private:
    friend class PathWriter;
    friend rapidjson::Pointer makeJsonPointer(const char* text, size_t length);

    struct ArenaTag
    {
    };
    // Arena document over a block of blockSize bytes.
    Json(ArenaTag, size_t blockSize, bool zeroFill);

    void parse(std::string_view text);
    static std::string serializeCompact(const rapidjson::Value& value);

    static constexpr const char* INVALID_POINTER = "Invalid pointer path '{}'";

    // Parses a pointer; format holds one "{}" for the path text.
    static rapidjson::Pointer parsePath(std::string_view path, const char* format);
    const rapidjson::Value* find(const rapidjson::Pointer& pointer) const noexcept;
    rapidjson::Value* find(const rapidjson::Pointer& pointer) noexcept;
    rapidjson::Value& create(const rapidjson::Pointer& pointer);
    rapidjson::Value& createKeyPath(const rapidjson::Pointer& pointer);
    const rapidjson::Value* lookup(std::string_view path, const char* format = INVALID_POINTER) const;
    rapidjson::Value& target(std::string_view path, const char* format = INVALID_POINTER);
    rapidjson::Document::AllocatorType& allocator() { return m_document.GetAllocator(); }

    // Frees a pool made for an arena, or gives a default document's pool
    // (kept at the start of its first chunk) back to the thread.
    struct PoolRelease
    {
        PoolRelease() noexcept
            : reused(false)
        {
        }
        explicit PoolRelease(bool reusedBlock) noexcept
            : reused(reusedBlock)
        {
        }
        void operator()(rapidjson::MemoryPoolAllocator<>* pool) const noexcept;

        bool reused;
    };

    std::unique_ptr<char[]> m_arenaBlock;
    std::unique_ptr<rapidjson::MemoryPoolAllocator<>, PoolRelease> m_arenaPool;
    rapidjson::Document m_document;
};

template<>
std::optional<int64_t> Json::get<int64_t>(std::string_view basePointerPath) const;
template<>
std::optional<uint64_t> Json::get<uint64_t>(std::string_view basePointerPath) const;
template<>
std::optional<float> Json::get<float>(std::string_view basePointerPath) const;

// The bytes of a string value (a member name included), NUL bytes kept.
inline std::string_view stringView(const rapidjson::Value& value)
{
    return {value.GetString(), value.GetStringLength()};
}

// Whether the n bytes at a and b are the same: up to sixteen by two loads of
// each that overlap, a longer text sixteen bytes at a time. No call: a call
// here made every lookup save and restore the registers it keeps across it,
// and a name is rarely longer.
inline bool sameBytes(const char* a, const char* b, size_t n) noexcept
{
    const auto same = [a, b]<typename Word>(Word, size_t head, size_t tail)
    {
        Word words[4];
        std::memcpy(&words[0], a + head, sizeof(Word));
        std::memcpy(&words[1], b + head, sizeof(Word));
        std::memcpy(&words[2], a + tail, sizeof(Word));
        std::memcpy(&words[3], b + tail, sizeof(Word));
        return ((words[0] ^ words[1]) | (words[2] ^ words[3])) == 0;
    };
    if (n >= 8)
    {
        for (size_t at = 0; n - at > 16; at += 16)
        {
            if (!same(uint64_t {}, at, at + 8))
            {
                return false;
            }
        }
        return same(uint64_t {}, n >= 16 ? n - 16 : 0, n - 8);
    }
    if (n >= 4)
    {
        return same(uint32_t {}, 0, n - 4);
    }
    if (n >= 2)
    {
        return same(uint16_t {}, 0, n - 2);
    }
    return n == 0 || *a == *b;
}

namespace detail
{
// Byte 15 of a value holds the high byte of its flags, whose 0x10 marks a
// string kept inside the value; no such string is longer than 13 bytes.
constexpr unsigned char INLINE_BIT = 0x10;
constexpr size_t INLINE_BYTES = 13;

// Whether the n bytes (at most 13) of a name kept inside its value equal
// those of text: the value's 16 bytes may be read whole, the text only within
// its n. An empty inline name is its terminating zero.
inline bool sameInlineName(const unsigned char* name, const char* text, size_t n) noexcept
{
    // One difference word for every length, tested once.
    const auto differ = [name, text]<typename Word>(Word, size_t tail) -> uint64_t
    {
        Word words[4];
        std::memcpy(&words[0], name, sizeof(Word));
        std::memcpy(&words[1], text, sizeof(Word));
        std::memcpy(&words[2], name + tail, sizeof(Word));
        std::memcpy(&words[3], text + tail, sizeof(Word));
        return (words[0] ^ words[1]) | (words[2] ^ words[3]);
    };
    uint64_t difference = 0;
    if (n >= 8)
    {
        difference = differ(uint64_t {}, n - 8);
    }
    else if (n >= 4)
    {
        difference = differ(uint32_t {}, n - 4);
    }
    else if (n >= 2)
    {
        difference = differ(uint16_t {}, n - 2);
    }
    else if (n == 1)
    {
        difference = name[0] ^ static_cast<unsigned char>(text[0]);
    }
    return difference == 0;
}

// The first of the count members whose name, longer than any kept inside a
// value, is that name. Out of line: such names are rare, and the walks that
// inline the short case keep fewer registers without it.
const rapidjson::Value::Member*
findLongMember(const rapidjson::Value::Member* members, rapidjson::SizeType count, std::string_view name) noexcept;
} // namespace detail

// The first member of an object with that name, the one the library's
// FindMember finds, or null. A name kept inside its value (most are) keeps 13
// less its length in its byte 13, compared as it is before the bytes are;
// the name's length is not counted again for every member.
inline const rapidjson::Value::Member* findMember(const rapidjson::Value& object, std::string_view name) noexcept
{
    static_assert(RAPIDJSON_48BITPOINTER_OPTIMIZATION == 1 && sizeof(rapidjson::Value) == 16
                      && std::endian::native == std::endian::little,
                  "an inline name is read where the library keeps it");
    using detail::INLINE_BIT;
    using detail::INLINE_BYTES;
    const auto count = object.MemberCount();
    if (count == 0)
    {
        return nullptr;
    }
    const auto* members = &*object.MemberBegin();
    if (name.size() > INLINE_BYTES) [[unlikely]]
    {
        return detail::findLongMember(members, count, name);
    }
    const auto inlineCode = static_cast<unsigned char>(INLINE_BYTES - name.size());
    for (const auto *member = members, *end = members + count; member != end; ++member)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&member->name);
        if ((bytes[15] & INLINE_BIT) != 0) [[likely]]
        {
            if (bytes[13] == inlineCode && detail::sameInlineName(bytes, name.data(), name.size()))
            {
                return member;
            }
            continue;
        }
        // A short name held outside the value (a constant string).
        const auto candidate = stringView(member->name);
        if (candidate.size() == name.size() && sameBytes(candidate.data(), name.data(), name.size()))
        {
            return member;
        }
    }
    return nullptr;
}

inline rapidjson::Value::Member* findMember(rapidjson::Value& object, std::string_view name) noexcept
{
    return const_cast<rapidjson::Value::Member*>(findMember(std::as_const(object), name));
}

// The value of the first member with that name, added as null after the
// others when there is none; a value that is no object becomes an empty one
// first. What the library's pointer Create does for one name.
rapidjson::Value& memberFor(rapidjson::Value& value, std::string_view name, rapidjson::Document::AllocatorType& allocator);

// The kind of a value: every number is Number, true and false are Boolean.
Json::Type typeOf(const rapidjson::Value& value) noexcept;

// Parses a JSON pointer once for repeated use; throws "Invalid pointer path '{}'".
rapidjson::Pointer makeJsonPointer(const char* text);
rapidjson::Pointer makeJsonPointer(const char* text, size_t length);

// "null", "object", "array", "string", "number", "boolean" or "unknown".
const char* typeToString(Json::Type type);
} // namespace json
