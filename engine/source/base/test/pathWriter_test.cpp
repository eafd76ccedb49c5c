// Tests of the path writer against the document's own operations: walks, anchors,
// indexes, refusals and rollback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <base/pathWriter.hpp>

using json::Json;
using json::PathWriter;

namespace
{
// An object is scanned while it has at most this many members; a lookup in a larger one builds an
// index. The fixture below checks both sides of this limit.
constexpr size_t THRESHOLD = 128;
// No object can hold more members than this, so a writer given this threshold keeps scanning and
// serves as the reference for the indexing one.
constexpr size_t NEVER = std::numeric_limits<size_t>::max();

using ::testing::ThrowsMessage;
using Kind = json::Capture::Kind;

// Writes one capture of the kind, its value set by `fill`.
template<typename Fill>
void writeOne(PathWriter& writer, const PathWriter::FieldPath& path, Kind kind, Fill fill)
{
    // The capture holds a pointer to the path, not a copy, so the path must live until setCaptures
    // returns. `fill` has to set the member that matches the kind.
    json::Capture capture {&path, kind, {}};
    fill(capture);
    writer.setCaptures(&capture, 1);
}

// The matcher needs a callable, which is why the checks wrap their calls in lambdas. It compares
// the whole message, not a part of it, and requires a std::runtime_error.
auto refusedWith(const std::string& message)
{
    return ThrowsMessage<std::runtime_error>(message);
}

// One starting document and one path. The path is read both as a pointer and as a key path, so a
// row covers several kinds of write.
struct WalkCase
{
    std::string document;
    std::string path;
};

// Carries no state of its own; it only hands each row to the two parameterized tests below, so a
// row added to the list runs through both.
class PathWriterWalkTest : public ::testing::TestWithParam<WalkCase>
{
};

// The writer reads pointers itself; it must walk them as the document does.
TEST_P(PathWriterWalkTest, WalksLikeTheDocument)
{
    // Both documents are parsed from the same text, one changed by its own operations and one
    // through the writer. The questions come before the write, because setString may create the
    // path or replace values along it and so change the answers.
    const auto& c = GetParam();
    Json expected(c.document.c_str());
    Json written(c.document.c_str());
    PathWriter writer(written, THRESHOLD);

    EXPECT_EQ(writer.exists(c.path), expected.exists(c.path));
    EXPECT_EQ(writer.isArray(c.path), expected.isArray(c.path));
    expected.setString("v", c.path);
    writer.setStringAtPointer("v", c.path);
    EXPECT_EQ(written.str(), expected.str());

    // Fresh documents are needed because the first write has changed the others. Note the pairing:
    // with a text path, the writer's setString matches the document's setStringKeyPath, while
    // setStringAtPointer matches the document's setString.
    Json expectedKeys(c.document.c_str());
    Json writtenKeys(c.document.c_str());
    PathWriter keyWriter(writtenKeys, THRESHOLD);
    expectedKeys.setStringKeyPath("v", c.path);
    keyWriter.setString("v", c.path);
    EXPECT_EQ(writtenKeys.str(), expectedKeys.str());
}

// Paths parsed once give every typed write the document's own result.
TEST_P(PathWriterWalkTest, FieldPathsWriteLikeTheDocument)
{
    const auto& c = GetParam();
    // The same parsed path serves every write below. With a FieldPath the writer's setString is
    // compared with the document's pointer setter, unlike the overload that takes a text path.
    const PathWriter::FieldPath path(c.path);
    const Json value(R"({"k":[1,"two"]})");
    // Each pair holds the document's setter and the writer's equivalent. Values are picked so that
    // a narrower type would show: minus 2 to the power 40 does not fit 32 bits, and UINT64_MAX
    // does not fit a signed 64-bit number. Kinds without a setter of their own here go through
    // writeOne.
    const std::vector<std::pair<std::function<void(Json&)>, std::function<void(PathWriter&)>>> writes {
        {[&](Json& d) { d.setString("v", c.path); }, [&](PathWriter& w) { w.setString("v", path); }},
        {[&](Json& d) { d.setBool(true, c.path); }, [&](PathWriter& w) { writeOne(w, path, Kind::BOOL, [](auto& v) { v.boolean = true; }); }},
        {[&](Json& d) { d.setInt(-7, c.path); }, [&](PathWriter& w) { w.setInt(-7, path); }},
        {[&](Json& d) { d.setInt64(-(int64_t {1} << 40), c.path); },
         [&](PathWriter& w) { writeOne(w, path, Kind::INT64, [](auto& v) { v.int64 = -(int64_t {1} << 40); }); }},
        {[&](Json& d) { d.setUint64(UINT64_MAX, c.path); }, [&](PathWriter& w) { writeOne(w, path, Kind::UINT64, [](auto& v) { v.uint64 = UINT64_MAX; }); }},
        {[&](Json& d) { d.setDouble(0.25, c.path); }, [&](PathWriter& w) { writeOne(w, path, Kind::DOUBLE, [](auto& v) { v.real = 0.25; }); }},
        {[&](Json& d) { d.set(c.path, value); }, [&](PathWriter& w) { w.setJson(path, value); }},
    };
    for (size_t i = 0; i < writes.size(); ++i)
    {
        SCOPED_TRACE(i);
        // Parsed again for each write, so one setter's result cannot hide a fault in the next.
        Json expected(c.document.c_str());
        Json written(c.document.c_str());
        PathWriter writer(written, THRESHOLD);
        writes[i].first(expected);
        writes[i].second(writer);
        EXPECT_EQ(written.str(), expected.str());
        // Equal text does not show how a number is stored, so both documents are also read back as
        // int64 and must give the same answer, including when the path holds no such number.
        EXPECT_EQ(written.getInt64(c.path), expected.getInt64(c.path));
    }
}

// Rows around the edges of pointer syntax. "~1" stands for a slash and "~0" for a tilde, so
// "/a~1b/c~0d" reaches "a/b" and then "c~d", while "/a~01" names "a~1". In "/a/01" the leading
// zero keeps the token from being an array index, and "-" means the place after the last element.
// "#/a%20b/c" is the URI fragment form, where %20 is a space. 4294967295 is the largest unsigned
// 32-bit number. The last two paths have eight and nine names.
INSTANTIATE_TEST_SUITE_P(PathWriter,
                         PathWriterWalkTest,
                         ::testing::Values(WalkCase {R"({"a":1})", ""},
                                           WalkCase {R"({"a":1})", "/"},
                                           WalkCase {R"({"a":{"b":1}})", "/a/b"},
                                           WalkCase {R"({"a":{"b":1}})", "/a/"},
                                           WalkCase {R"({"ab":1,"ac":{"x":1}})", "/ac/x"},
                                           WalkCase {R"({"a":[1]})", "/a/0"},
                                           WalkCase {R"({"a":[1]})", "/a/1"},
                                           WalkCase {R"({"a":[1]})", "/a/-"},
                                           WalkCase {R"({"a":[1]})", "/a/01"},
                                           WalkCase {R"({"a":[1]})", "/a/x"},
                                           WalkCase {R"({"a":"s"})", "/a/0"},
                                           WalkCase {R"({"0":{"1":2}})", "/0/1"},
                                           WalkCase {R"({"a/b":{"c~d":1}})", "/a~1b/c~0d"},
                                           WalkCase {R"({"a~1":1})", "/a~01"},
                                           WalkCase {R"([[1],[2]])", "/1/0"},
                                           WalkCase {R"({"a":1})", "/4294967295"},
                                           WalkCase {R"({"a b":{"c":1}})", "#/a%20b/c"},
                                           WalkCase {R"({"a":1})", "#"},
                                           WalkCase {R"({"a":1})", "/a/b/c/d/e/f/g/h"},
                                           WalkCase {R"({"a":1})", "/a/b/c/d/e/f/g/h/i"}));

// Captures written together walk from where the one before left its shared
// names; each lands where the document's own setter puts it: the first of
// repeated names, below a value it replaced, at any name length.
TEST(PathWriter, CapturesWriteLikeTheDocumentsSetters)
{
    // One write in a form both sides can apply. The kind decides which value counts: `text` for
    // STRING, `number` for the others, converted to the type in question.
    struct Write
    {
        std::string path;
        Kind kind;
        std::string text;
        int64_t number;
    };
    // In the case of repeated names, "/b/c" turns the first "b" from an array into an object and
    // leaves the second "b" as "s". In the next one "/p" becomes "v", then an object when "/p/q/r"
    // is written, then "/p/q" becomes "w", and the last write replaces that again, leaving
    // {"q":{"r":5}}. The case of name lengths uses 7, 8 and 9 bytes at the root and 12 to 15 bytes
    // below it. The path "//" is two empty names, one inside the other.
    const struct
    {
        const char* label;
        const char* document;
        // Order matters: the writes go to the writer as one batch, and a later one may pass
        // through, repeat or replace what an earlier one left.
        std::vector<Write> writes;
    } cases[] {
        {"names of one parent, then another's",
         R"({"event":{"original":"x"},"kelto":{}})",
         {{"/event/start", Kind::STRING, "2024-12-19T10:00:04.000Z", 0},
          {"/host/hostname", Kind::STRING, "web01", 0},
          {"/process/name", Kind::STRING, "sshd", 0},
          {"/process/pid", Kind::INT64, "", 2201},
          {"/process/name", Kind::STRING, "cron", 0},
          {"/message", Kind::STRING, "Accepted password for user1 from 192.0.2.1 port 50022 ssh2", 0}}},
        {"repeated names: the first wins, shared or walked afresh",
         R"({"a":{"x":1},"a":{"y":2},"b":[1],"b":"s"})",
         {{"/a/z", Kind::INT, "", 3},
          {"/a/w", Kind::BOOL, "", 1},
          {"/b/c", Kind::STRING, "t", 0},
          {"/a/x", Kind::UINT64, "", 4}}},
        {"a path through the value the one before wrote, and back up",
         R"({"s":"text"})",
         {{"/p", Kind::STRING, "v", 0},
          {"/p/q/r", Kind::DOUBLE, "", 2},
          {"/p/q", Kind::STRING, "w", 0},
          {"/p/q/r", Kind::INT, "", 5},
          {"/s/t", Kind::STRING, "u", 0}}},
        {"names of every length around the ones kept inside a value",
         R"({"abcdefgh":{"abcdefghijklm":1,"abcdefghijklmn":2},"abcdefg":0})",
         {{"/abcdefgh/abcdefghijklm", Kind::STRING, "13", 0},
          {"/abcdefgh/abcdefghijklmn", Kind::STRING, "14", 0},
          {"/abcdefgh/abcdefghijkl", Kind::STRING, "12", 0},
          {"/abcdefg/abcdefgh", Kind::STRING, "8", 0},
          {"/abcdefgh/abcdefghijklmno/x", Kind::STRING, "15", 0},
          {"//", Kind::STRING, "empty names", 0},
          {"/abcdefghX/abcdefghijklm", Kind::STRING, "same start", 0}}},
        {"paths that are not names only, between names",
         R"({"list":[{"k":1}],"o":{"a":1}})",
         {{"/o/b", Kind::STRING, "1", 0},
          {"/list/0/m", Kind::STRING, "2", 0},
          {"/o/c", Kind::STRING, "3", 0},
          {"#/o/d", Kind::STRING, "4", 0},
          {"/o/e~1f", Kind::STRING, "5", 0},
          {"/o/g", Kind::STRING, "6", 0},
          {"/list/-", Kind::STRING, "7", 0}}},
        {"root names sharing first bytes, repeated, long, and added by another route",
         R"({"hx":1,"h":{"k":1},"h":{"k":2},"abcdefghijklmnop":{"a":1},"(":0})",
         {{"/host/name", Kind::STRING, "web01", 0},
          {"/h/n", Kind::STRING, "first h", 0},
          {"/abcdefghijklmnop/b", Kind::STRING, "long", 0},
          {"/hz", Kind::STRING, "new", 0},
          {"/q/0", Kind::STRING, "by index", 0},
          {"/q/y", Kind::STRING, "names after", 0},
          {"/h", Kind::STRING, "h", 0},
          {"/host/ip", Kind::STRING, "added before", 0},
          {"/hz/deeper", Kind::INT, "", 1},
          {"/h", Kind::INT, "", 2}}},
        {"a root that is not an object", "[1]", {{"/a/b", Kind::STRING, "v", 0}, {"/a/c", Kind::STRING, "w", 0}}},
        {"the root itself written between names, and names walked afresh after it",
         R"({"a":{"b":1}})",
         {{"/a/c/d", Kind::STRING, "x", 0},
          {"", Kind::STRING, "whole", 0},
          {"/a/c", Kind::INT, "", 7},
          {"//", Kind::STRING, "y", 0},
          {"/a/e", Kind::STRING, "z", 0}}},
        {"members past the room of a parsed object and of a new one's first member",
         R"({"event":{"original":"x","kind":"k"}})",
         [] {
             // Built by a lambda called on the spot, giving 60 writes. Each round adds a member to
             // "event" and one to "n", then writes one of k0, k1 or k2 again. That name exists by
             // then (round 3 rewrites k0), so the last write must find a member whose storage may
             // have moved, and "n" ends with 20 members.
             std::vector<Write> writes;
             for (int i = 0; i < 20; ++i)
             {
                 writes.push_back({"/event/e" + std::to_string(i), Kind::INT, "", i});
                 writes.push_back({"/n/k" + std::to_string(i), Kind::STRING, std::to_string(i), 0});
                 writes.push_back({"/n/k" + std::to_string(i % 3), Kind::STRING, "again", 0});
             }
             return writes;
         }()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Filled completely before the first capture is made. Captures point at these elements,
        // and growing the vector afterwards would move them and leave the pointers dangling.
        std::vector<PathWriter::FieldPath> paths;
        for (const auto& write : c.writes)
        {
            paths.emplace_back(write.path);
        }
        std::vector<json::Capture> captures;
        // Receives the writes one at a time through the document's own setters, while the captures
        // are only collected. Its final text is what the whole batch must produce.
        Json expected(c.document);
        for (size_t i = 0; i < c.writes.size(); ++i)
        {
            const auto& write = c.writes[i];
            // The capture borrows its path from `paths`, and its text from the row, so both have
            // to outlive the setCaptures calls further down.
            json::Capture capture {&paths[i], write.kind, {}};
            // Sets the capture member that belongs to the kind and applies the same value to the
            // expected document. A new kind needs both halves here, or the two sides no longer
            // describe the same write.
            switch (write.kind)
            {
                case Kind::STRING:
                    capture.text = {write.text.data(), write.text.size()};
                    expected.setString(write.text, write.path);
                    break;
                case Kind::BOOL:
                    capture.boolean = write.number != 0;
                    expected.setBool(write.number != 0, write.path);
                    break;
                case Kind::INT:
                    capture.integer = static_cast<int>(write.number);
                    expected.setInt(static_cast<int>(write.number), write.path);
                    break;
                case Kind::INT64:
                    capture.int64 = write.number;
                    expected.setInt64(write.number, write.path);
                    break;
                case Kind::UINT64:
                    capture.uint64 = static_cast<uint64_t>(write.number);
                    expected.setUint64(static_cast<uint64_t>(write.number), write.path);
                    break;
                case Kind::DOUBLE:
                    capture.real = static_cast<double>(write.number);
                    expected.setDouble(static_cast<double>(write.number), write.path);
                    break;
            }
            captures.push_back(capture);
        }
        // Runs the same captures at both extremes: with 0 an object may be indexed from its first
        // member, with NEVER it is scanned whatever its size. The result must not depend on which
        // is used.
        for (const size_t threshold : {size_t {0}, NEVER})
        {
            Json written(c.document);
            PathWriter writer(written, threshold);
            // Opened before the batch so that rollback can take back all of it, including members
            // created on the way and values replaced by objects.
            writer.begin();
            writer.setCaptures(captures.data(), captures.size());
            EXPECT_EQ(written.str(), expected.str());
            writer.rollback();
            EXPECT_EQ(written.str(), Json(c.document).str()) << "taken back whole";
        }
    }
}

// Short names the document only refers to (not kept inside their values) are
// found by their bytes wherever they stand among the others, the first of
// repeated names still winning.
TEST(PathWriter, CapturesFindReferredNamesAmongTheOthers)
{
    // RapidJSON's StringRef keeps only a pointer to the characters, so they must live as long as
    // the document. Static arrays guarantee that.
    static const char kHost[] = "host";
    static const char kOther[] = "zz";
    const struct
    {
        const char* label;
        std::vector<const char*> referred; // added after {"a":1}, each holding {"x":1}
        const char* expected;
    } cases[] {
        {"a referred name is the first of two", {kHost, kHost}, R"({"a":1,"host":{"x":1,"y":"v"},"host":{"x":1}})"},
        {"a referred name before the one found", {kOther, nullptr},
         R"({"a":1,"zz":{"x":1},"host":{"x":1,"y":"v"}})"},
        {"a referred name that is not the one sought", {kOther}, R"({"a":1,"zz":{"x":1},"host":{"y":"v"}})"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Json document(R"({"a":1})");
        // Members are added with RapidJSON directly, since the test needs control over how each
        // name is stored. AddMember does not look for an existing name, so the row with kHost
        // twice really produces two "host" members.
        document.editInPlace("",
                             [&c](rapidjson::Value& root, rapidjson::Document::AllocatorType& allocator)
                             {
                                 for (const char* name : c.referred)
                                 {
                                     // AddMember moves the value out and leaves it null, so each
                                     // member needs a new object.
                                     rapidjson::Value inner(rapidjson::kObjectType);
                                     inner.AddMember("x", 1, allocator);
                                     // A null stands for the sought name kept inside its value.
                                     root.AddMember(name != nullptr ? rapidjson::Value(rapidjson::StringRef(name))
                                                                    : rapidjson::Value(kHost, allocator),
                                                    inner, allocator);
                                 }
                             });
        // "y" is added below the first "host". When no "host" exists, as in the last row, the
        // write creates one after the referred "zz".
        const PathWriter::FieldPath path("/host/y");
        // With NEVER the root is scanned, so it is the comparison of names during a scan that is
        // tested here.
        PathWriter writer(document, NEVER);
        writeOne(writer, path, Kind::STRING, [](json::Capture& capture) { capture.text = {"v", 1}; });
        EXPECT_EQ(document.str(), c.expected);
    }
}

TEST(PathWriter, RefusesForeignAnchorsAndBadRelativePaths)
{
    Json document("{}");
    PathWriter writer(document, THRESHOLD);
    PathWriter other(document, THRESHOLD);
    // Both writers work on the same document, yet the anchor is refused: it belongs to the writer
    // that made it, not to the document.
    const auto foreign = other.root();
    EXPECT_THAT([&] { writer.setString(foreign, "x", "/a"); },
                refusedWith("Anchor does not belong to this PathWriter"));
    EXPECT_THAT([&] { writer.findAnchor(foreign, ""); }, refusedWith("Anchor does not belong to this PathWriter"));

    const auto root = writer.root();
    // A relative path is empty or starts with a slash, and a tilde must be followed by 0 or 1. The
    // fragment form "#/a" is accepted for absolute paths but refused below an anchor. Reads refuse
    // these paths as writes do, rather than reporting the value as absent.
    for (const std::string bad : {"a", "#/a", "/a~2", "/a~"})
    {
        EXPECT_THAT([&] { writer.setString(root, "x", bad); },
                    refusedWith("Invalid relative pointer path '" + bad + "'"));
        EXPECT_THAT([&] { writer.exists(root, bad); }, refusedWith("Invalid relative pointer path '" + bad + "'"));
    }
    EXPECT_EQ(document.str(), "{}") << "a refused call changes nothing";

    // Absolute paths that do not parse are reported by the document's operation.
    EXPECT_THAT([&] { writer.setString("x", "a"); }, refusedWith("Invalid pointer path 'a'"));
    EXPECT_THAT([&] { writer.setStringAtPointer("x", "/a~2"); }, refusedWith("Invalid pointer path '/a~2'"));
    // The FieldPath is built inside the lambda, so the check holds whether its constructor or the
    // write raises the error.
    EXPECT_THAT([&] { writer.setString("x", PathWriter::FieldPath("a")); }, refusedWith("Invalid pointer path 'a'"));
}

TEST(PathWriter, AnchorsAddressValuesBelowThem)
{
    Json document("{}");
    PathWriter writer(document, THRESHOLD);
    // The path does not exist yet, so the anchor's slot is created holding null. The first write
    // below it turns that null into an object.
    const auto user = writer.createAnchor(writer.root(), "/user");
    EXPECT_TRUE(document.isNull("/user")) << "creating an anchor leaves the value as it is";
    writer.setString(user, "root", "/name");
    writer.setObject(user, "/group");
    const auto group = writer.findAnchor(user, "/group");
    // Stops the test here if nothing was found, because the result is dereferenced next.
    ASSERT_TRUE(group);
    writer.setString(*group, "wheel", "/name");
    EXPECT_FALSE(writer.findAnchor(user, "/missing"));
    EXPECT_TRUE(writer.isObject(user, ""));
    EXPECT_TRUE(writer.exists(*group, "/name"));
    // The size of an object is its member count, here "name" and "group"; the size of a string is
    // its length, 4 for "root".
    EXPECT_EQ(writer.size(user, ""), 2U);
    EXPECT_EQ(writer.size(user, "/name"), 4U);
    EXPECT_EQ(document.str(), R"({"user":{"name":"root","group":{"name":"wheel"}}})");

    // This replaces the whole object, "group" included, so the `group` anchor must not be used
    // from here on.
    writer.setString(user, "x", "");
    EXPECT_EQ(document.str(), R"({"user":"x"})") << "the empty path is the anchor's own value";

    // A number exists but has no size. Calls with an anchor give the same message for this and for
    // a missing path.
    writer.setJson("/n", Json("5"));
    EXPECT_THAT([&] { writer.size(writer.root(), "/n"); },
                refusedWith(
                    "Size of relative path '/n' is not measurable: not found or not an array, object or string"));
    EXPECT_THAT([&] { writer.size(writer.root(), "/none"); },
                refusedWith(
                    "Size of relative path '/none' is not measurable: not found or not an array, object or string"));
    // Calls with an absolute path tell the two failures apart: one message for a value that cannot
    // be measured, another for a path that is not there.
    EXPECT_THAT([&] { writer.size("/n"); }, refusedWith("Size of field '/n' is not measurable."));
    EXPECT_THAT([&] { writer.size("/none"); }, refusedWith("Path '/none' not found"));
}

TEST(PathWriter, WrapsAValueIntoAnArray)
{
    Json document(R"({"item":{"id":1}})");
    PathWriter writer(document, THRESHOLD);
    const auto item = writer.createAnchor(writer.root(), "/item");
    // The existing value is not discarded but becomes the first element, so {"id":1} turns into
    // [{"id":1}].
    EXPECT_TRUE(writer.setArray(item, ""));
    EXPECT_TRUE(writer.isArray(item, "")) << "the anchor stands on the slot, now holding the array";
    // Index 1 equals the array's length, so creating the anchor appends an element, which the next
    // write turns into an object.
    const auto second = writer.createAnchor(item, "/1");
    writer.setString(second, "2", "/id");
    EXPECT_EQ(document.str(), R"({"item":[{"id":1},{"id":"2"}]})");

    // With nothing to wrap, setArray returns false and leaves the path uncreated, parents
    // included, unlike setString or an append.
    EXPECT_FALSE(writer.setArray(writer.root(), "/missing/x"));
    EXPECT_FALSE(document.exists("/missing"));
}

TEST(PathWriter, AppendsCreatingOrReplacingTheTarget)
{
    Json document(R"({"text":"y","list":["y"],"obj":{"k":1}})");
    PathWriter writer(document, THRESHOLD);
    const auto root = writer.root();
    // Missing parents are created, so "/new/list" becomes ["x"]. A target that is not an array is
    // replaced by a new one: "/text" loses its "y" and "/obj" its member "k", while "/list" is
    // extended. Appending the Json "[1]" adds one element that is itself an array; its contents
    // are not spliced in.
    writer.appendString(root, "x", "/new/list");
    writer.appendString(root, "x", "/text");
    writer.appendString(root, "x", "/list");
    writer.appendJson(root, Json(R"({"a":1})"), "/obj");
    writer.appendJson(Json("[1]"), "/list");
    writer.appendString("z", "/text");
    EXPECT_EQ(document.str(), R"({"text":["x","z"],"list":["y","x",[1]],"obj":[{"a":1}],"new":{"list":["x"]}})");

    writer.setEmptyArray("/empty");
    writer.setNull("/text");
    // Unlike setArray, setObject does not keep the old value: the three elements of "/list" are
    // gone and an empty object stands in their place.
    writer.setObject("/list");
    EXPECT_EQ(writer.getJson("/obj/0")->str(), R"({"a":1})");
    // Index 1 is just past the only element; reading there gives an empty result and no exception.
    EXPECT_FALSE(writer.getJson("/obj/1"));
    EXPECT_EQ(document.str(), R"({"text":null,"list":{},"obj":[{"a":1}],"new":{"list":["x"]},"empty":[]})");
}

TEST(PathWriter, KeyPathsNameMembersWherePointersIndexArrays)
{
    Json keys("{}");
    // A temporary writer is enough, since a write made outside a transaction needs no commit to
    // stay in the document.
    PathWriter(keys, THRESHOLD).setString("x", "/0");
    EXPECT_EQ(keys.str(), R"({"0":"x"})");

    // Index 0 equals the length of the empty array, so this pointer write appends the first
    // element.
    Json pointer("[]");
    PathWriter(pointer, THRESHOLD).setStringAtPointer("x", "/0");
    EXPECT_EQ(pointer.str(), R"(["x"])");
}

// Fills one object through an indexing writer and a scanning one alike and
// checks that both agree at every step.
class PathWriterIndexTest : public ::testing::Test
{
protected:
    // 7919 shares no factor with 1000, so indexes below 1000 give distinct names in scattered
    // order: 0, 1 and 2 give field0, field919 and field838. The tests stay below that bound; past
    // it, names would repeat and the lookups expected to fail would succeed.
    static std::string name(size_t i) { return "field" + std::to_string(i * 7919 % 1000); }

    void add(size_t i)
    {
        // Long values between the members make the member array move when it grows.
        const std::string value = "value of member number " + std::to_string(i);
        const auto path = "/obj/" + name(i);
        indexed.setString(value, path);
        scanned.setString(value, path);
    }

    // Looks up every name added so far and three that were not, so misses are checked as well as
    // hits. These lookups can themselves build an index, which matters to a test that counts
    // indexes afterwards.
    void expectSameLookups(size_t count)
    {
        for (size_t i = 0; i < count + 3; ++i)
        {
            const auto path = "/obj/" + name(i);
            ASSERT_EQ(indexed.exists(path), i < count) << path;
            ASSERT_EQ(indexed.exists(path), scanned.exists(path)) << path;
        }
        ASSERT_EQ(indexedDocument.str(), scannedDocument.str());
    }

    // The documents must be declared before the writers that are constructed on them, because
    // members are initialised in declaration order.
    Json indexedDocument {"{}"};
    Json scannedDocument {"{}"};
    PathWriter indexed {indexedDocument, THRESHOLD};
    PathWriter scanned {scannedDocument, NEVER};
};

TEST_F(PathWriterIndexTest, BuildsTheIndexAtThe129thMemberWithTheSameResults)
{
    EXPECT_EQ(indexed.indexCount(), 0U);
    // Adds members 0 to 127. With exactly 128 the object is still not above the threshold.
    for (size_t i = 0; i < THRESHOLD; ++i)
    {
        add(i);
    }
    expectSameLookups(THRESHOLD);
    EXPECT_EQ(indexed.indexCount(), 0U) << "up to the threshold objects are scanned";

    add(THRESHOLD);
    EXPECT_EQ(indexed.indexCount(), 0U) << "the 129th member was added after a scan";
    EXPECT_TRUE(indexed.exists("/obj/" + name(0)));
    EXPECT_EQ(indexed.indexCount(), 1U) << "the next lookup builds the index";

    // Grows the object from 129 to 600 members. Its member array is reallocated on the way, so an
    // index tied to the old storage would be lost or wrong; the count must stay at one after each
    // step.
    for (size_t i = THRESHOLD + 1; i < 600; ++i)
    {
        add(i);
        ASSERT_EQ(indexed.indexCount(), 1U) << "moving member arrays carry their index along";
    }
    expectSameLookups(600);
    EXPECT_EQ(scanned.indexCount(), 0U);

    // Overwriting existing members finds them through the index.
    indexed.setString("again", "/obj/" + name(3));
    scanned.setString("again", "/obj/" + name(3));
    expectSameLookups(600);
}

TEST_F(PathWriterIndexTest, RepeatedNamesResolveToTheFirstMember)
{
    std::string text = R"({"obj":{)";
    // Writes 200 members under 150 names, so k0 to k49 occur twice. k10 holds 10 at its first
    // place and 160 at its second.
    for (size_t i = 0; i < 200; ++i)
    {
        text += "\"k" + std::to_string(i % 150) + "\":" + std::to_string(i) + ",";
    }
    // Overwrites the trailing comma with the brace that closes the inner object; the line after it
    // closes the outer one.
    text.back() = '}';
    text += "}";
    Json document(text.c_str());
    PathWriter writer(document, THRESHOLD);
    // This lookup meets 200 members, above the threshold, and builds the index, which must keep
    // the first of two equal names: 10, not 160.
    EXPECT_EQ(writer.getJson("/obj/k10")->str(), "10");
    EXPECT_EQ(writer.indexCount(), 1U);
    writer.setStringAtPointer("first", "/obj/k20");
    EXPECT_EQ(document.getString("/obj/k20"), "first");
    // The document's own setter, which does not go through the writer, confirms that the first
    // "k20" is the one replaced and that the second keeps its value.
    Json expected(text.c_str());
    expected.setString("first", "/obj/k20");
    EXPECT_EQ(document.str(), expected.str());
}

TEST_F(PathWriterIndexTest, WrappingKeepsAndOverwritingDropsTheIndex)
{
    for (size_t i = 0; i < 300; ++i)
    {
        add(i);
    }
    EXPECT_TRUE(indexed.exists("/obj/" + name(0)));
    ASSERT_EQ(indexed.indexCount(), 1U);

    const auto object = indexed.createAnchor(indexed.root(), "/obj");
    // Wrapping moves the object one level down, from "/obj" to "/obj/0". The anchor stays on the
    // slot, which is why the lookups below start with "/0/".
    EXPECT_TRUE(indexed.setArray(object, ""));
    for (size_t i = 0; i < 303; ++i)
    {
        ASSERT_EQ(indexed.exists(object, "/0/" + name(i)), i < 300) << name(i);
    }
    EXPECT_EQ(indexed.indexCount(), 1U) << "the wrapped object keeps its member array and its index";

    // Replacing the 300 members with an empty object has to discard their index too; otherwise
    // later lookups could find members that no longer exist.
    indexed.setObject(object, "/0");
    EXPECT_EQ(indexed.indexCount(), 0U);
    indexed.setString(object, "v", "/0/a");
    EXPECT_FALSE(indexed.exists(object, "/0/" + name(0)));
    EXPECT_EQ(indexed.indexCount(), 0U) << "the new empty object is scanned";
    EXPECT_EQ(indexedDocument.str(), R"({"obj":[{"a":"v"}]})");
}
// Rolled back, the writes of a transaction leave the document exactly as it
// was, however they moved the storage of the values they changed; committed,
// they stay. A refused write takes back only itself.
TEST(PathWriterTransaction, RollbackRestoresTheDocumentAsItWas)
{
    using Writes = std::function<void(PathWriter&)>;
    // Makes a step that writes `count` strings under numbered paths. The returned lambda captures
    // prefix and count by value, as it runs long after this call has ended.
    const auto many = [](const std::string& prefix, int count)
    {
        return [prefix, count](PathWriter& w)
        {
            for (int i = 0; i < count; ++i)
            {
                w.setStringAtPointer("v", prefix + std::to_string(i));
            }
        };
    };
    // In the third case "/s" goes from text to an object, gains "inner" and ends as null; "/o" is
    // wrapped, its inner array grows to [1,2,"q"], and a second element is added; "/num" becomes 3
    // and then an array. The starting values -0.0 and 18446744073709551615 show whether rollback
    // brings back a number's sign and full range, not just something close to it.
    const struct
    {
        const char* label;
        const char* document;
        std::vector<Writes> writes;
    } cases[] {
        {"members added below a value whose storage moves",
         R"({"a":{"x":1},"n":1.0})",
         {[](PathWriter& w) { w.setStringAtPointer("y", "/a/y"); }, many("/m", 40),
          [](PathWriter& w) { w.setStringAtPointer("z", "/a/z"); }}},
        {"elements pushed and members added inside them",
         R"({"arr":[{"k":1}]})",
         {[](PathWriter& w) { w.setStringAtPointer("v", "/arr/0/m"); }, 
          [](PathWriter& w)
          {
              // Forty pushes make the array's storage grow and move between two writes into its
              // first element. Undoing the first of them must therefore not rely on the address
              // that element had at the time.
              for (int i = 0; i < 40; ++i)
              {
                  w.appendString("e", "/arr");
              }
          },
          [](PathWriter& w) { w.setStringAtPointer("w", "/arr/0/n"); }}},
        {"values replaced, wrapped and typed",
         R"({"s":"text","o":{"k":[1,2]},"num":-0.0,"big":18446744073709551615})",
         {[](PathWriter& w) { w.setObject("/s"); }, [](PathWriter& w) { w.setString("x", "/s/inner"); },
          [](PathWriter& w) { w.setArray(w.root(), "/o"); }, [](PathWriter& w) { w.setString(w.root(), "q", "/o/0/k/-"); },
          [](PathWriter& w) { w.setInt(3, PathWriter::FieldPath("/num")); },
          [](PathWriter& w) { writeOne(w, PathWriter::FieldPath("#/big"), Kind::DOUBLE, [](auto& v) { v.real = 1.5; }); },
          [](PathWriter& w) { w.setJson("/o/1", Json(R"({"deep":[{}]})")); }, [](PathWriter& w) { w.setNull("/s"); },
          [](PathWriter& w) { w.appendJson(Json("{}"), "/num"); }}},
        {"parsed paths of names: members added where storage moves, values replaced by objects",
         R"({"a":{"x":1},"s":"t","arr":[1]})",
         {[](PathWriter& w) { w.setString("y", PathWriter::FieldPath("/a/y")); },
          [](PathWriter& w)
          {
              // Each path adds a root member holding an object, for example "m3" with {"k":3}. The
              // root's member array grows between the writes of "/a/y" and "/a/z", so "a" itself
              // changes place.
              for (int i = 0; i < 40; ++i)
              {
                  w.setInt(i, PathWriter::FieldPath("/m" + std::to_string(i) + "/k"));
              }
          },
          [](PathWriter& w) { w.setString("z", PathWriter::FieldPath("/a/z")); },
          [](PathWriter& w)
          { writeOne(w, PathWriter::FieldPath("/s/deep/er"), Kind::BOOL, [](auto& v) { v.boolean = true; }); },
          [](PathWriter& w) { w.setString("o", PathWriter::FieldPath("/arr/name")); },
          [](PathWriter& w) { w.setString("whole", PathWriter::FieldPath("/a")); }}},
        {"a root that is not an object", "[1,2]",
         {[](PathWriter& w) { w.setStringAtPointer("v", "/a"); }, many("/b", 20)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        for (const size_t threshold : {size_t {0}, THRESHOLD})
        {
            Json document(c.document);
            PathWriter writer(document, threshold);
            writer.begin();
            for (const auto& write : c.writes)
            {
                write(writer);
            }
            // A copy taken before the rollback keeps the written state. It serves twice: to show
            // that the writes did change something, and as the text expected after the commit.
            Json written(document);
            writer.rollback();
            EXPECT_EQ(document.str(), Json(c.document).str());
            EXPECT_NE(written.str(), document.str());

            // The same writer is used again, so a rollback must leave it able to start a new
            // transaction and repeat the writes on the restored document with the same outcome.
            writer.begin();
            for (const auto& write : c.writes)
            {
                write(writer);
            }
            writer.commit();
            EXPECT_EQ(document.str(), written.str()) << "committed, every write stays";
        }
    }
}

TEST(PathWriterTransaction, ARefusedWriteChangesNothing)
{
    Json document(R"({"list":[1],"s":"x"})");
    PathWriter writer(document, THRESHOLD);
    // The write would create "_t" as an empty array and then fail on index 5. The new member must
    // be removed again, as the comparison of the whole document below shows. "/new/list/2" does
    // the same with two created levels.
    EXPECT_THAT([&] { writer.setString("v", PathWriter::FieldPath("/_t/5")); },
                refusedWith("Array index 5 is past the end of an array of 0 elements"));
    EXPECT_THAT([&] { writer.setStringAtPointer("v", "/new/list/2"); },
                refusedWith("Array index 2 is past the end of an array of 0 elements"));
    EXPECT_THAT([&] { writer.appendString("v", "/list/3/x"); },
                refusedWith("Array index 3 is past the end of an array of 1 elements"));
    // The string would give way to an empty array, hence "0 elements" in the message. After the
    // refusal "s" must be the string "x" again.
    EXPECT_THAT([&] { writer.setString(writer.root(), "v", "/s/4"); },
                refusedWith("Array index 4 is past the end of an array of 0 elements"));
    EXPECT_EQ(document.str(), R"({"list":[1],"s":"x"})") << "no member is left behind as null";

    // Inside a transaction the writes before a refused one stay until rolled back.
    writer.begin();
    writer.setStringAtPointer("y", "/s");
    // The refused write undoes its own "_t" without ending the transaction or touching the earlier
    // change to "s".
    EXPECT_THROW(writer.setStringAtPointer("v", "/_t/5"), std::runtime_error);
    EXPECT_EQ(document.str(), R"({"list":[1],"s":"y"})");
    // A transaction that saw a refusal can still be rolled back, and it returns to the state at
    // begin(), not to the one before the refused write.
    writer.rollback();
    EXPECT_EQ(document.str(), R"({"list":[1],"s":"x"})");
}
} // namespace
