// The writer of many fields of one document by pointers or anchored paths, with member
// indexes and a rollback, for the parsers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <base/fieldPath.hpp>
#include <base/json.hpp>

namespace json
{
namespace pathwriter
{
class Path;
class Tokens;
} // namespace pathwriter

// One typed value of a parse and the path it is written at; a text is
// referred to and copied into the document when it is written.
struct Capture
{
    enum class Kind : uint8_t
    {
        STRING,
        BOOL,
        INT,
        INT64,
        UINT64,
        DOUBLE,
    };

    struct Text
    {
        const char* data;
        size_t size;
    };

    const FieldPath* path;
    Kind kind;
    union
    {
        Text text;
        bool boolean;
        int integer;
        int64_t int64;
        uint64_t uint64;
        double real;
    };
};

// Writes many fields of one document in a row, by absolute JSON pointers or
// by paths relative to anchors, and keeps a sorted member index for objects
// with more than `indexThreshold` members so that lookups there are binary
// searches. One writer per parse, used by one thread; while it lives the
// document is changed only through it (its indexes are a cache over the
// document's member arrays).
//
// A write that is refused (a path too deep, an array index past the end)
// leaves the document as it found it. Between begin() and commit() the same
// holds for all the writes together: rollback() takes back every change made
// since begin(), newest first, leaving the document as it was, member order
// and number types included.
class PathWriter
{
public:
    // A value slot inside the document. Adding members or elements to the
    // container holding the slot may move it: finish the writes below an
    // anchor before growing its container.
    class Anchor
    {
    private:
        friend class PathWriter;
        Anchor(const PathWriter* writer, rapidjson::Value* value, size_t depth)
            : m_writer(writer)
            , m_value(value)
            , m_depth(depth)
        {
        }

        const PathWriter* m_writer;
        rapidjson::Value* m_value;
        // Levels below the document's root.
        size_t m_depth;
    };

    using FieldPath = json::FieldPath;

    PathWriter(Json& document, size_t indexThreshold);
    ~PathWriter();
    PathWriter(const PathWriter&) = delete;
    PathWriter& operator=(const PathWriter&) = delete;

    Anchor root();
    size_t indexCount() const;

    // Opens a transaction; one at a time. A writer destroyed with one open
    // keeps its changes.
    void begin();
    // Keeps every change since begin().
    void commit();
    // Takes back every change since begin(); anchors taken since then are
    // invalid afterwards.
    void rollback() noexcept;

    // Relative to an anchor: the empty path is the anchor's value, any other
    // path is a JSON pointer beginning with "/". Throw std::runtime_error for
    // an anchor of another writer or a bad path.
    Anchor createAnchor(const Anchor& anchor, std::string_view path);
    std::optional<Anchor> findAnchor(const Anchor& anchor, std::string_view path);
    bool exists(const Anchor& anchor, std::string_view path);
    bool isObject(const Anchor& anchor, std::string_view path);
    bool isArray(const Anchor& anchor, std::string_view path);
    size_t size(const Anchor& anchor, std::string_view path);
    void setObject(const Anchor& anchor, std::string_view path);
    void setString(const Anchor& anchor, std::string_view value, std::string_view path);
    void appendString(const Anchor& anchor, std::string_view value, std::string_view path);
    void appendJson(const Anchor& anchor, const Json& value, std::string_view path);
    // Wraps the value found into an array holding it as element 0; false
    // when the path does not resolve.
    bool setArray(const Anchor& anchor, std::string_view path);

    // Absolute JSON pointers (fragment form too); a path that does not parse
    // is handed to the json::Json operation of the same role, which reports it.
    void setJson(std::string_view path, const Json& value);
    void setStringAtPointer(std::string_view value, std::string_view path);
    // Key path: every token names a member, digits included.
    void setString(std::string_view value, std::string_view path);
    void setNull(std::string_view path);
    void setObject(std::string_view path);
    void setEmptyArray(std::string_view path);
    void appendString(std::string_view value, std::string_view path);
    void appendJson(const Json& value, std::string_view path);
    // Through parsed pointers, with the json::Json setters' results.
    void setString(std::string_view value, const FieldPath& path);
    void setInt(int value, const FieldPath& path);
    void setJson(const FieldPath& path, const Json& value);
    // The typed setter of each capture in turn. A capture that shares the
    // first names of its path with the one before it starts its walk where
    // that one's left them, so members of one parent are looked up once.
    void setCaptures(const Capture* captures, size_t count);
    // Whether setCaptures never refuses the capture (a path of names only).
    // A run of such alone, on a writer that keeps no member index, can not
    // fail part way and so needs no transaction to be all or nothing.
    static bool neverRefused(const Capture& capture) noexcept { return capture.path->m_names; }
    bool exists(std::string_view path);
    bool isObject(std::string_view path);
    bool isArray(std::string_view path);
    size_t size(std::string_view path);
    std::optional<Json> getJson(std::string_view path);

private:
    using Value = rapidjson::Value;
    using Member = rapidjson::Value::Member;
    struct MemberIndex;
    using Indexes = std::unordered_map<const Member*, std::unique_ptr<MemberIndex>>;
    using Tokens = pathwriter::Tokens;
    using Path = pathwriter::Path;

    struct Lookup
    {
        Member* member;
        MemberIndex* index; // null when the object was scanned
    };

    // One change to a value that existed before it, kept to be taken back.
    // Everything a change creates lives below it, so that taking it back
    // takes all of that back too. `at` follows the value when the storage
    // holding it moves.
    struct Change
    {
        enum class Kind : uint8_t
        {
            NONE,
            MEMBER_ADDED,  // to the object at
            ELEMENT_ADDED, // to the array at
            REPLACED,      // at held former
            WRAPPED,       // at held what is now its element 0
        };
        Kind kind {Kind::NONE};
        Value* at {nullptr};
        Value former;
    };
    // What one walk changed, and whether its target lies below that change.
    struct Walk
    {
        Change change;
        bool fresh {false};
    };
    // The changes of the open transaction, oldest first: a parse's few in
    // place, made only as they come, so that keeping one costs no call; the
    // rest in a vector.
    class ChangeLog
    {
    public:
        ChangeLog() = default;
        ChangeLog(const ChangeLog&) = delete;
        ChangeLog& operator=(const ChangeLog&) = delete;
        ~ChangeLog();

        Change& push(Change::Kind kind, Value* at);
        // Every change, in no order.
        template<typename F>
        void forEach(F&& f);
        // Takes every change back, newest first, and forgets them.
        void undoAll() noexcept;
        void clear() noexcept;

    private:
        static constexpr size_t INLINE_CHANGES = 16;

        Change* held() { return std::launder(reinterpret_cast<Change*>(m_inline)); }

        size_t m_count = 0;
        alignas(Change) unsigned char m_inline[INLINE_CHANGES * sizeof(Change)];
        std::vector<Change> m_more;
    };
    void checkRelative(const Anchor& anchor, const Path& path) const;
    // Scans a small object; a large one is looked up in its index.
    Lookup lookupMember(Value& object, std::string_view name);
    Lookup lookupIndexed(Value& object, std::string_view name);
    // lookupMember for a level of a split path: a short name is told by its image, in line.
    Lookup lookupToken(Value& object, const FieldPath& path, const FieldPath::Token& token);
    static std::string_view nameOf(const FieldPath& path, const FieldPath::Token& token);
    // The first levels the two split paths name alike.
    static uint8_t sharedLevels(const FieldPath& before, const FieldPath& path);
    // The first member of the token's short name from member on, or null.
    [[gnu::noinline]] static Member* findByName(Member* member, Member* end, const FieldPath::Token& token,
                                                std::string_view text);
    Value& addMember(Value& object, std::string_view name, MemberIndex* index, const FieldPath::Token* token = nullptr);
    // A member's name, copied into the document unless the token holds its image.
    Value keyOf(std::string_view name, const FieldPath::Token* token);
    // Files the index under the object's members after a member was added at `added`.
    void reindex(MemberIndex& index, Member* members, rapidjson::SizeType added);
    void forgetIndex(const Value& value);
    Value* findWalk(Value& start, Tokens tokens);
    // Creates what the path lacks; depth holds the start's levels below the root, then the
    // target's. A path that would nest past the depth limit is refused before it is walked;
    // one refused on the way is taken back. `fresh` tells that the target is new.
    Value& createWalk(Value& start, Tokens&& tokens, size_t& depth, bool& fresh);
    Value& createWalk(Value& start, Tokens&& tokens, bool& fresh);
    // Runs levels(walk): a walk that throws is taken back, one that changed something is kept.
    template<typename Levels>
    Value& runWalk(Levels&& levels, bool& fresh);
    // The object's member of that name, added when it has none.
    Value& memberOf(Value& object, std::string_view name, Walk& walk);
    Value& walkLevels(Value& start, Tokens& tokens, Walk& walk);
    // The target of a path of names only, from the value at its level `from`:
    // walkLevels without the array cases, and never refused; levels[i] is set
    // to the value at level i on the way. The walk's first change is kept, or
    // the target's former value when it changed nothing on the way.
    // Keeps its changes when MayLog and a transaction is open. When absent, the
    // object at level `from` is known to lack the name of the next level.
    template<bool MayLog>
    Value& walkNames(const FieldPath& path, Value** levels, uint8_t from, bool absent);
    // setCaptures, logging its changes when MayLog (a transaction is open).
    template<bool MayLog>
    void writeCaptures(const Capture* captures, size_t count);
    // Marks the walk's first change, before it is made.
    static void keep(Change::Kind kind, Value& at, Walk& walk);
    // Keeps a change about to be made when a transaction is open.
    void record(Change::Kind kind, Value& at);
    // A value about to be overwritten, kept when a transaction is open.
    void keepReplaced(Value& at, bool fresh);
    Value& pushNull(Value& array);
    // Follows the changes kept inside storage that moved from `from`.
    void moved(const void* from, size_t bytes, const void* to);
    static void undo(Change& change) noexcept;
    void overwriteAt(Value& start, Tokens&& tokens, size_t depth, Value& value);
    void overwrite(Value& target, Value& value, bool fresh);
    void append(Value& start, size_t depth, const Path& path, Value& element);
    bool wrap(Value& start, const Path& path);
    // The slot of a plain or fragment pointer, created as needed and kept
    // for a transaction; null for another form.
    Value* slot(const FieldPath& path);
    // Writes a capture's value at its slot.
    static void assign(Value& target, const Capture& capture, rapidjson::Document::AllocatorType& allocator);

    Json& m_document;
    size_t m_indexThreshold;
    // Made by the first lookup in a large object.
    std::unique_ptr<Indexes> m_indexes;
    // Decoded bytes of the current token when it holds escapes.
    std::string m_token;
    bool m_open {false};
    ChangeLog m_changes;
};
} // namespace json
