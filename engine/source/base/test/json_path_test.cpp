// Tests of dot paths, pointer parsing and percent decoding, and lookups by path.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/json.hpp>
#include <base/jsonDotPath.hpp>
#include <base/pathWriter.hpp>

using json::Json;

// One row of the conversion table. With the flag false, dots split the text into tokens and a
// backslash takes the next byte literally. With it true, the whole text becomes a single token, so
// "a.b" gives "/a.b" instead of "/a/b".
struct DotPathCase
{
    std::string text;
    // Even when set, "~" and "/" are still escaped for the pointer: "a/b~" becomes "/a~1b~0",
    // while dots and backslashes pass through unchanged.
    bool literal;
    std::string pointer;
};

class JsonDotPathToPointerTest : public ::testing::TestWithParam<DotPathCase>
{
};

TEST_P(JsonDotPathToPointerTest, Converts)
{
    EXPECT_EQ(Json::dotPathToPointer(GetParam().text, GetParam().literal), GetParam().pointer);
}

// "." and "" are easy to confuse: the first gives the empty pointer, which is the root, the second
// gives "/", a member whose name is empty. One leading dot is dropped, but a trailing or doubled
// dot yields an empty token. In "a\\\\.b" the text holds two backslashes, which collapse into one,
// leaving the dot free to split: "/a\/b".
INSTANTIATE_TEST_SUITE_P(Json,
                         JsonDotPathToPointerTest,
                         ::testing::Values(DotPathCase {"a.b.c", false, "/a/b/c"},
                                           DotPathCase {".", false, ""},
                                           DotPathCase {"", false, "/"},
                                           DotPathCase {".a", false, "/a"},
                                           DotPathCase {"a.", false, "/a/"},
                                           DotPathCase {"a..b", false, "/a//b"},
                                           DotPathCase {"a\\.b", false, "/a.b"},
                                           DotPathCase {"a\\b", false, "/ab"},
                                           DotPathCase {"a\\\\b", false, "/a\\b"},
                                           DotPathCase {"a\\\\.b", false, "/a\\/b"},
                                           DotPathCase {"a/b", false, "/a~1b"},
                                           DotPathCase {"a~b.c", false, "/a~0b/c"},
                                           DotPathCase {"/a", false, "/~1a"},
                                           DotPathCase {"a.b", true, "/a.b"},
                                           DotPathCase {".", true, "/."},
                                           DotPathCase {"", true, "/"},
                                           DotPathCase {"a/b~", true, "/a~1b~0"},
                                           DotPathCase {"a\\.b", true, "/a\\.b"}));

TEST(JsonPointer, ParsesOrRefuses)
{
    // Empty text is a valid pointer to the root, so it has no tokens and doesn't throw.
    EXPECT_EQ(json::makeJsonPointer("").GetTokenCount(), 0U);
    // "~1" stands for a slash inside a token and doesn't separate tokens, hence "a/b" and "0".
    EXPECT_EQ(json::makeJsonPointer("/a~1b/0").GetTokenCount(), 2U);
    // Only the first two bytes, "/a", are parsed.
    EXPECT_EQ(json::makeJsonPointer("/a/b/c", 2).GetTokenCount(), 1U) << "the length bounds the text";
    // Three ways to be malformed: no leading slash, a "~" followed by something other than 0 or 1,
    // and a "~" with nothing after it.
    for (const char* bad : {"a", "/a~2", "/a~"})
    {
        try
        {
            json::makeJsonPointer(bad);
            // Reached only if the parse didn't throw. The failure is not fatal, so the remaining
            // texts are still tried.
            ADD_FAILURE() << bad;
        }
        catch (const std::runtime_error& e)
        {
            // The message quotes the refused text, and callers' messages depend on the exact
            // wording, so it is compared whole.
            EXPECT_EQ(e.what(), "Invalid pointer path '" + std::string(bad) + "'");
        }
    }
}

// A URI fragment whose last percent triplet starts a multi-byte character, in a
// buffer that ends with it: the path is refused without reading past the buffer.
TEST(JsonPointer, PercentDecodingStaysInTheText)
{
    // A null token means the path must be refused. 0xCC opens a two-byte UTF-8 character, so the
    // text may not end after it; 0xC3 0xA9 is a complete one and decodes to a single token of two
    // bytes.
    const std::vector<std::pair<std::string, const char*>> cases {
        {"#/%CC", nullptr}, {"#/C%CC", nullptr}, {"#/%C3%A9", "\xC3\xA9"}};
    for (const auto& [text, token] : cases)
    {
        // The allocation is exactly as long as the text and has no terminating zero, so a decoder
        // looking for the missing second byte would leave the buffer, which a memory checker can
        // report.
        const auto buffer = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), buffer.get());
        if (token == nullptr)
        {
            EXPECT_THROW(json::makeJsonPointer(buffer.get(), text.size()), std::runtime_error) << text;
            continue;
        }
        const auto pointer = json::makeJsonPointer(buffer.get(), text.size());
        // Fatal on purpose: the next line indexes the first token, which must exist.
        ASSERT_EQ(pointer.GetTokenCount(), 1U);
        EXPECT_STREQ(pointer.GetTokens()[0].name, token);
    }
}

// One read-only lookup: a JSON text, a pointer path into it, and whether the path leads to a
// value.
struct LookupCase
{
    std::string document;
    std::string path;
    bool resolves;
};

class JsonLookupTest : public ::testing::TestWithParam<LookupCase>
{
};

TEST_P(JsonLookupTest, Resolves)
{
    EXPECT_EQ(Json(GetParam().document).exists(GetParam().path), GetParam().resolves);
}

// Reading is stricter than writing: "-" names the place after the last element, so it never
// resolves here. "01" and "00" are not indexes because of the leading zero. The same "0" is an
// index in an array and a name in an object. "#" and "" both mean the root, which exists in any
// document, and a string has no children to index.
INSTANTIATE_TEST_SUITE_P(Json,
                         JsonLookupTest,
                         ::testing::Values(LookupCase {"[1]", "/0", true},
                                           LookupCase {"[1]", "/1", false},
                                           LookupCase {"[1]", "/-", false},
                                           LookupCase {"[1]", "/01", false},
                                           LookupCase {"[1]", "/00", false},
                                           LookupCase {R"({"0":1})", "/0", true},
                                           LookupCase {R"({"":1})", "/", true},
                                           LookupCase {R"({"a/b":{"~":1}})", "/a~1b/~0", true},
                                           LookupCase {R"({"a b":1})", "#/a%20b", true},
                                           LookupCase {R"({"a":1})", "#", true},
                                           LookupCase {R"({"a":1})", "", true},
                                           LookupCase {R"({"a":"x"})", "/a/0", false},
                                           LookupCase {"[[0,[1]]]", "/0/1/0", true}));

// One document is carried through the successive writes, so each expectation builds on the state
// left by the previous one and the steps can't be reordered.
TEST(JsonPointer, CreatingLookup)
{
    Json doc("{}");
    // The missing "a" becomes an array because the token below it is an index. Index 0 equals the
    // size of that new array, so the value is appended.
    doc.setInt(7, "/a/0");
    EXPECT_EQ(doc.str(), R"({"a":[7]})");

    doc.setInt(1, "/a/-");
    EXPECT_EQ(doc.str(), R"({"a":[7,1]})");
    doc.setInt(2, "/a/2");
    EXPECT_EQ(doc.str(), R"({"a":[7,1,2]})") << "one past the end appends";

    // The conversion doesn't keep the old elements: 7, 1 and 2 are gone, and only "x" remains.
    doc.setInt(2, "/a/x");
    EXPECT_EQ(doc.str(), R"({"a":{"x":2}})") << "a name token replaces an array by an object";

    // No bound applies here, since "a" is an object by now; compare the refusal of the same kind
    // of token on an array.
    doc.setInt(3, "/a/5");
    EXPECT_EQ(doc.str(), R"({"a":{"x":2,"5":3}})") << "an index token in an object is a name";

    Json scalar("1");
    // The root itself is subject to the same rule: the number 1 gives way to an array so that
    // index 0 has somewhere to go.
    scalar.setBool(true, "/0");
    EXPECT_EQ(scalar.str(), "[true]");
}

// Paths of names only are written without a parsed pointer: the result is the
// pointer's, whatever stood on the way.
TEST(JsonPointer, NamePathsWriteAsTheParsedPointer)
{
    struct Case
    {
        const char* document;
        const char* path;
    };
    // The rows cover a missing parent, a parent of the wrong kind, an overwritten member, an
    // append, an array turned into an object, empty names, and a null root.
    const Case cases[] = {
        {"{}", "/a/b"},
        {R"({"a":"s"})", "/a/b"},
        {R"({"a":{"b":1,"c":2}})", "/a/b"},
        {R"({"a":[1]})", "/a/-"},
        {R"({"a":[1]})", "/a/x"},
        {"[1]", "/x"},
        {"{}", "/a//b"},
        {"{}", "/"},
        {"null", "/@timestamp"},
    };
    for (const auto& [document, path] : cases)
    {
        // Two documents start from the same text, one written by text path and one by parsed
        // pointer. They are compared with each other, so no expected text has to be kept for a new
        // row.
        Json byText(document);
        byText.setString("v", path);
        Json byPointer(document);
        // The raw string holds JSON text, quotes included, so it parses to the string v, the same
        // value the other document received.
        byPointer.set(json::makeJsonPointer(path), Json(R"("v")"));
        EXPECT_EQ(byText.str(), byPointer.str()) << document << " " << path;
    }
}

// What a write makes of a missing path below what exists is what the
// library's own pointer makes, where it walked and where it stopped alike.
TEST(JsonPointer, CreatesWhatTheLibrarysPointerCreates)
{
    // No row uses an index beyond one past the end: there the two deliberately differ, as the
    // library pads with nulls while a write here throws. The last rows repeat a name: in
    // "/a/a/b/c" the first inner "a" is the number 2, and it is that one which turns into an
    // object, although a later "a" already is one.
    const struct
    {
        const char* document;
        const char* path;
    } cases[] = {
        {"{}", "/a/0/b"},
        {R"({"a":{"b":1}})", "/a/c/d"},
        {R"({"a":{"b":1}})", "/a/-"},
        {R"({"a":{"b":1}})", "/a/-/x"},
        {R"({"a":{"b":1}})", "/a/0"},
        {R"({"a":[{"b":1}]})", "/a/0/c"},
        {R"({"a":[{"b":1}]})", "/a/1/c"},
        {R"({"a":[1]})", "/a/-/0"},
        {R"({"a":"s"})", "/a/0/x"},
        {R"({"a":true})", "/a/-"},
        {"[]", "/0/0"},
        {R"({"k~/":{}})", "/k~0~1/x~1y"},
        {R"({"a":{"a":1,"a":2}})", "/a/a"},
        {R"({"a":{"a":{},"a":2}})", "/a/a/b"},
        {R"({"a":{"x":1,"a":2,"a":{}}})", "/a/a/b/c"},
    };
    for (const auto& [document, path] : cases)
    {
        Json ours(document);
        ours.set(json::makeJsonPointer(path), Json(R"("v")"));
        rapidjson::Document raw;
        raw.Parse(document);
        // Create walks the path, makes what is missing and returns the value at its end, which
        // serves as the reference result.
        rapidjson::Pointer(path).Create(raw, raw.GetAllocator()).SetString("v");
        // Moving the library's document into a Json lets both sides be written out by the same
        // code, so a difference in text is a difference in content.
        EXPECT_EQ(ours.str(), Json(std::move(raw)).str()) << document << " " << path;
    }
}

// Padding up to any index would let one path ("4294967294") exhaust memory.
TEST(JsonPointer, CreatingLookupRefusesIndexesPastTheEnd)
{
    struct Case
    {
        const char* document;
        const char* path;
        // The exact exception text. The element count is that of the array in which the walk
        // stopped, not of an array higher up.
        const char* message;
    };
    // A string or null on the way counts as an empty array, hence "0 elements". Tokens before the
    // bad one may be fine: in "/a/b/c/1/0/1" index 1 is one past the end of [1] and allowed, 0
    // starts a new array inside it, and only the final 1 goes past the end of that still empty
    // array.
    const Case cases[] = {
        {R"({})", "/a/1", "Array index 1 is past the end of an array of 0 elements"},
        {R"({"a":[1]})", "/a/2", "Array index 2 is past the end of an array of 1 elements"},
        {R"({"a":[[1]]})", "/a/0/3", "Array index 3 is past the end of an array of 1 elements"},
        {R"({"a":"s"})", "/a/4294967294", "Array index 4294967294 is past the end of an array of 0 elements"},
        {R"({"a":null})", "/a/300000000/b", "Array index 300000000 is past the end of an array of 0 elements"},
        {R"({"a":[1]})", "/a/-/2", "Array index 2 is past the end of an array of 0 elements"},
        {R"({"a":{"b":{"c":[1]}}})", "/a/b/d/0/1", "Array index 1 is past the end of an array of 0 elements"},
        {R"({"a":{"b":{"c":[1]}}})", "/a/b/c/1/0/1", "Array index 1 is past the end of an array of 0 elements"},
    };
    for (const auto& [document, path, message] : cases)
    {
        Json doc(document);
        try
        {
            doc.setInt(1, path);
            ADD_FAILURE() << path << " written: " << doc.str();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), message) << path;
        }
        // A refused write must have no partial effect: for "/a/b/d/0/1" the member "d" may not be
        // left behind, even though its own token was acceptable.
        EXPECT_EQ(doc.str(), Json(document).str()) << "left as it was: " << path;

        // The path writer and the general set are separate ways in, so each gets a fresh document
        // and must refuse the same paths.
        Json written(document);
        json::PathWriter writer(written, 128);
        EXPECT_THROW(writer.setStringAtPointer("v", path), std::runtime_error) << path;
        Json set(document);
        EXPECT_THROW(set.set(path, Json("1")), std::runtime_error) << path;
    }
    // Names stay names, whatever their digits.
    Json object(R"({"a":{}})");
    object.setInt(1, "/a/4294967294");
    EXPECT_EQ(object.str(), R"({"a":{"4294967294":1}})");
}

// The first member of a name, told by all its bytes (a NUL inside included), as
// reads, writes and erasures find it.
TEST(JsonPointer, MembersAreFoundByTheirWholeNameFirstOneFirst)
{
    Json doc(R"({"ab":1,"ba":2,"ab":3,"":4,"a\u0000b":5,"a":6})");
    const struct
    {
        const char* path;
        int expected;
    } reads[] = {{"/ab", 1}, {"/ba", 2}, {"/", 4}, {"#/a%00b", 5}, {"/a", 6}};
    // The name with a NUL is reached in the URI fragment form, as %00, because a plain C string
    // would end at that byte.
    for (const auto& [path, expected] : reads)
    {
        const auto* found = doc.at(json::makeJsonPointer(path));
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(found->GetInt(), expected) << path;
    }
    // "b" occurs inside several names but is the whole of none.
    EXPECT_EQ(doc.at(json::makeJsonPointer("/b")), nullptr);

    doc.set(json::makeJsonPointer("/ab"), Json("7"));
    // This name matches "a" up to the NUL and "a\0b" in all but the last byte, yet it must be
    // appended as a new member.
    doc.set(json::makeJsonPointer("#/a%00c"), Json("8"));
    // Erasing keeps the order of the others and must not touch "a", which looks the same to code
    // that stops at the NUL.
    EXPECT_TRUE(doc.erase(json::makeJsonPointer("#/a%00b")));
    EXPECT_EQ(doc.str(), R"({"ab":7,"ba":2,"ab":3,"":4,"a":6,"a\u0000c":8})");

    rapidjson::Document raw;
    raw.SetString("s");
    // The first call replaces the string by an object and adds "k"; the second returns that
    // existing member, so the count stays 1 and the value becomes 2.
    json::memberFor(raw, "k", raw.GetAllocator()).SetInt(1);
    json::memberFor(raw, "k", raw.GetAllocator()).SetInt(2);
    ASSERT_TRUE(raw.IsObject()) << "what is no object becomes one";
    EXPECT_EQ(raw.MemberCount(), 1U);
    EXPECT_EQ(raw["k"].GetInt(), 2);
}

// Names kept inside their value, in the pool and as references to outside
// text are told apart the same way, at the length where inline ones stop
// too, and the first member of a name wins whichever way either is kept.
TEST(JsonPointer, MembersAreFoundHoweverTheirNamesAreKept)
{
    // StringRef stores only a pointer, so the text must outlive every document that uses it;
    // static storage ensures that.
    static const char refShort[] = "ab";
    static const char refThirteen[] = "thirteen-char";
    rapidjson::Document raw;
    raw.SetObject();
    auto& pool = raw.GetAllocator();
    // Passing the allocator makes the value own a copy of the text, and the explicit length lets a
    // name contain a NUL.
    const auto copied = [&pool](const char* text, size_t length) { return rapidjson::Value(text, static_cast<rapidjson::SizeType>(length), pool); };
    int next = 0;
    // Values count up from 0 in order of insertion, so the number found says which call added the
    // member. A name inserted in the middle shifts the expected number of all that follow.
    const auto add = [&](rapidjson::Value name) { raw.AddMember(name, rapidjson::Value(next++), pool); };
    add(rapidjson::Value(rapidjson::StringRef(refShort)));          // 0: a short name held elsewhere
    add(copied("ab", 2));                                            // 1: the same name inline
    add(copied("thirteen-chars", 14));                               // 2: one byte past inline, in the pool
    add(copied("thirteen-char", 13));                                // 3: the longest inline name
    add(rapidjson::Value(rapidjson::StringRef(refThirteen)));        // 4: the same, held elsewhere
    add(copied("", 0));                                              // 5
    add(copied("a", 1));                                             // 6
    add(copied("a\0b", 3));                                          // 7
    add(copied("a-much-longer-name-than-inline", 30));               // 8
    add(copied("ba", 2));                                            // 9
    const struct
    {
        std::string_view name;
        // Position of the first member with that name, or -1 if none may be found.
        int expected;
    } cases[] = {{"ab", 0},
                 {"thirteen-chars", 2},
                 {"thirteen-char", 3},
                 {"thirteen-cha", -1},
                 {"thirteen-charsx", -1},
                 {"", 5},
                 {"a", 6},
                 {std::string_view("a\0b", 3), 7},
                 {std::string_view("a\0c", 3), -1},
                 {"a-much-longer-name-than-inline", 8},
                 {"a-much-longer-name-than-inlinf", -1},
                 {"ba", 9},
                 {"b", -1}};
    for (const auto& [name, expected] : cases)
    {
        SCOPED_TRACE(std::string(name));
        // The document is passed as const here, while the later length test passes a mutable one.
        const auto* member = json::findMember(std::as_const(raw), name);
        if (expected < 0)
        {
            EXPECT_EQ(member, nullptr);
            continue;
        }
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->value.GetInt(), expected);
    }
    // Inline first, held elsewhere second: still the first.
    rapidjson::Document other;
    other.SetObject();
    other.AddMember(rapidjson::Value("ab", 2, other.GetAllocator()), rapidjson::Value(1), other.GetAllocator());
    other.AddMember(rapidjson::Value(rapidjson::StringRef(refShort)), rapidjson::Value(2), other.GetAllocator());
    ASSERT_NE(json::findMember(std::as_const(other), "ab"), nullptr);
    EXPECT_EQ(json::findMember(std::as_const(other), "ab")->value.GetInt(), 1);
}

// A value set through a pointer is the document's own copy, whatever its kind
// and wherever it lands (over an object, into an array, at the root), and the
// same text as the value: the source may change or go afterwards.
TEST(JsonPointer, SetCopiesEveryKindOfValue)
{
    static const char constant[] = "held elsewhere";
    // Besides each JSON kind, the list has the largest unsigned 64-bit number, strings of 13 and
    // 14 bytes on either side of the inline limit, a NUL inside a string, and an object with a
    // repeated name, which a copy must not merge.
    const std::string values[] = {"null",
                                  "true",
                                  "false",
                                  "-7",
                                  "18446744073709551615",
                                  "0.5",
                                  R"("")",
                                  R"("thirteen-char")",
                                  R"("fourteen-chars")",
                                  R"("a\u0000b")",
                                  R"({"k":"v","k":["x",{}]})",
                                  R"([1,"two",null])"};
    for (const auto& text : values)
    {
        for (const auto* path : {"/a", "/o", "/o/x", "/arr/0", "/arr/-", ""})
        {
            SCOPED_TRACE(testing::Message() << text << " at " << path);
            // Rebuilt for each path so that every write meets the same surroundings; the long
            // string under "x" gives the overwritten object content of its own in the pool.
            Json doc(R"({"o":{"x":{"deep":"long enough to be in the pool"}},"arr":[{"y":1}]})");
            auto source = std::make_unique<Json>(text.c_str());
            const auto pointer = json::makeJsonPointer(path);
            doc.set(pointer, *source);
            // First changed, then destroyed: a copy that still shared anything with the source
            // would show the other text or read freed memory.
            source->setString("overwritten with a longer text than before");
            source.reset();
            // "-" can only append, never be read back. The array had one element, so the appended
            // one is at index 1.
            const auto* written = doc.at(json::makeJsonPointer(std::string_view(path) == "/arr/-" ? "/arr/1" : path));
            ASSERT_NE(written, nullptr);
            // The source is gone by now, so the expected text comes from parsing the original
            // again.
            EXPECT_EQ(Json(*written).str(), Json(text.c_str()).str());
        }
    }

    // A constant string still refers to its text, as the library's copy leaves it.
    rapidjson::Document raw;
    raw.SetString(rapidjson::StringRef(constant));
    Json doc;
    doc.set(json::makeJsonPointer("/c"), Json(std::move(raw)));
    ASSERT_NE(doc.at(json::makeJsonPointer("/c")), nullptr);
    EXPECT_EQ(json::stringView(*doc.at(json::makeJsonPointer("/c"))), constant);

    // The document set into itself at its root is itself.
    Json self(R"("short")");
    self.set(json::makeJsonPointer(""), self);
    EXPECT_EQ(self.str(), R"("short")");
}

// In key paths digits are names. A missing parent becomes an object, and even an existing array
// gives way to one when the token is "0"; the element 1 is lost. Only "-" on an existing array
// keeps it and appends.
TEST(JsonPointer, KeyPathsNeverMakeArrays)
{
    Json doc;
    doc.setStringKeyPath("v", "/a/0");
    EXPECT_EQ(doc.str(), R"({"a":{"0":"v"}})");

    Json withArray(R"({"a":[1]})");
    withArray.setNullKeyPath("/a/0");
    EXPECT_EQ(withArray.str(), R"({"a":{"0":null}})");

    Json appended(R"({"a":[1]})");
    appended.setNullKeyPath("/a/-");
    EXPECT_EQ(appended.str(), R"({"a":[1,null]})");
}

TEST(JsonPointer, ReadString)
{
    const Json doc(R"({"s":"text","n":5})");
    // A marker value, so the checks can tell that a failed read leaves the caller's string alone.
    std::string out = "untouched";
    EXPECT_EQ(doc.readString(json::makeJsonPointer("/n"), out), Json::NotString);
    EXPECT_EQ(doc.readString(json::makeJsonPointer("/x"), out), Json::Missing);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(doc.readString(json::makeJsonPointer("/s"), out), Json::Found);
    EXPECT_EQ(out, "text");

    const auto [status, view] = doc.readStringView(json::makeJsonPointer("/s"));
    // The status is compared as a number here: 0 with the string, 2 for the number at "/n".
    // Renumbering the status values would break callers that do the same.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(view, "text");
    EXPECT_EQ(doc.readStringView(json::makeJsonPointer("/n")).first, 2);
}

TEST(JsonPointer, ParsedOnceReadsAndWrites)
{
    Json doc(R"({"a": {"b": [1, {"c": "x"}]}, "e": {}})");
    // Parsed once, then used both to read the value and, further down, to erase it.
    const auto element = json::makeJsonPointer("/a/b/1/c");
    ASSERT_NE(doc.at(element), nullptr);
    EXPECT_EQ(json::stringView(*doc.at(element)), "x");
    EXPECT_EQ(json::typeOf(*doc.at(json::makeJsonPointer("/a/b"))), Json::Type::Array);
    // Reading past the end or by a name in an array gives null instead of throwing, and creates
    // nothing.
    EXPECT_EQ(doc.at(json::makeJsonPointer("/a/b/2")), nullptr);
    EXPECT_EQ(doc.at(json::makeJsonPointer("/a/x/c")), nullptr);

    // Writes create missing parents, like their text-path forms.
    doc.set(json::makeJsonPointer("/n/m"), Json("[true]"));
    doc.setObject(json::makeJsonPointer("/a/b/0"));
    // The return value tells whether something was removed, so erasing the same path again yields
    // false.
    EXPECT_TRUE(doc.erase(json::makeJsonPointer("/e")));
    EXPECT_FALSE(doc.erase(json::makeJsonPointer("/e")));
    EXPECT_TRUE(doc.erase(element));
    // Element 0 was the number 1 before it was made an object; element 1 lost its only member but
    // stays in the array as an empty object.
    EXPECT_EQ(doc.str(), R"({"a":{"b":[{},{}]},"n":{"m":[true]}})");
    // The root can't be removed from anything, so erasing it leaves a null document.
    EXPECT_TRUE(doc.erase(json::makeJsonPointer("")));
    EXPECT_TRUE(doc.isNull());
}

TEST(JsonTypeNames, Table)
{
    EXPECT_STREQ(json::typeToString(Json::Type::Null), "null");
    EXPECT_STREQ(json::typeToString(Json::Type::Object), "object");
    EXPECT_STREQ(json::typeToString(Json::Type::Array), "array");
    EXPECT_STREQ(json::typeToString(Json::Type::String), "string");
    EXPECT_STREQ(json::typeToString(Json::Type::Number), "number");
    EXPECT_STREQ(json::typeToString(Json::Type::Boolean), "boolean");
    // A number outside the named types still gets a printable name instead of a null pointer.
    EXPECT_STREQ(json::typeToString(static_cast<Json::Type>(6)), "unknown");
}

TEST(DotPath, Splits)
{
    // Both texts give a path without parts, unlike the conversion to a pointer, where "" becomes
    // "/".
    EXPECT_TRUE(DotPath(".").parts().empty());
    EXPECT_TRUE(DotPath("").parts().empty());

    const DotPath leading(".a");
    // The dropped leading dot is missing from the stored text too, not just from the parts.
    EXPECT_EQ(leading.str(), "a");
    EXPECT_EQ(leading.parts(), std::vector<std::string> {"a"});

    EXPECT_EQ(DotPath("a.b.c").parts(), (std::vector<std::string> {"a", "b", "c"}));
    EXPECT_EQ(DotPath("a\\.b").parts(), std::vector<std::string> {"a.b"});
    // A backslash before anything but a dot or another backslash is kept. The conversion to a
    // pointer drops it and gives "/ab" for the same text.
    EXPECT_EQ(DotPath("a\\b").parts(), std::vector<std::string> {"a\\b"});
    EXPECT_EQ(DotPath("a\\\\.b").parts(), (std::vector<std::string> {"a\\", "b"}));
}

TEST(DotPath, RefusesEmptyParts)
{
    // One leading dot is allowed, so ".a" passes, but ".." still has an empty part after it is
    // dropped.
    for (const char* bad : {"a..b", "a.", "..", "a.b."})
    {
        try
        {
            DotPath path(bad);
            ADD_FAILURE() << bad;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "DotPath cannot have empty parts");
        }
    }
}

// Names of every length a name is compared at without a call, and past it:
// only the one with the same bytes is found, the first of two that are.
TEST(JsonFindMember, FindsTheFirstMemberWithTheSameBytes)
{
    rapidjson::Document document;
    auto& allocator = document.GetAllocator();
    // One document serves all lengths: its members are reset each round, while its allocator lives
    // on.
    for (size_t length = 1; length <= 40; ++length)
    {
        SCOPED_TRACE(length);
        std::string name;
        for (size_t i = 0; i < length; ++i)
        {
            // The bytes run on from 'a' without wrapping, so no two positions hold the same byte.
            // From length 32 on they leave the ASCII range, so the comparison also meets bytes
            // above 127.
            name += static_cast<char>('a' + i);
        }
        document.SetObject();
        const auto add = [&](std::string text, int value)
        {
            document.AddMember(rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                               rapidjson::Value(value),
                               allocator);
        };
        // Near misses of the same length, differing at the first, middle or last byte. At length 1
        // the three positions coincide and the same decoys are simply added repeatedly.
        for (const size_t at : {size_t {0}, length / 2, length - 1})
        {
            auto near = name;
            near[at] = 'Z';
            add(near, 0);
            near[at] = '\0';
            add(near, 0);
        }
        // Decoys one byte shorter and one byte longer; at length 1 the shorter one is the empty
        // name.
        add(name.substr(0, length - 1), 0);
        add(name + "z", 0);
        // Every decoy carries 0 and stands before these two, so 1 proves that all decoys were
        // passed over and the earlier of the equal names was taken.
        add(name, 1);
        add(name, 2);
        const auto* found = json::findMember(document, name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->value.GetInt(), 1);
        auto withNul = name;
        // Equals the decoy added for the middle position, so it must be found, and by its full
        // length, not up to the NUL.
        withNul[length / 2] = '\0';
        found = json::findMember(document, withNul);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(std::string_view(found->name.GetString(), found->name.GetStringLength()), withNul);
        EXPECT_EQ(json::findMember(document, name + "y"), nullptr);
        EXPECT_EQ(json::findMember(document, std::string(length, 'q')), nullptr);
    }
}

// A name rewritten shorter in place keeps the old bytes past its terminating
// zero: they are no part of it, at every length a name is kept inline.
TEST(JsonFindMember, BytesLeftPastAShortenedInlineNameAreNoPartOfIt)
{
    // Thirteen bytes, the longest name kept inline, so that every shorter length can be written
    // over it in place.
    const std::string full = "abcdefghijklm";
    for (size_t length = 0; length <= full.size(); ++length)
    {
        SCOPED_TRACE(length);
        rapidjson::Document document;
        auto& allocator = document.GetAllocator();
        rapidjson::Value key(full.data(), static_cast<rapidjson::SizeType>(full.size()), allocator);
        // For length 3 the value now holds "abc", a zero, then the leftover "efghijklm".
        key.SetString(full.data(), static_cast<rapidjson::SizeType>(length), allocator);
        // Index length holds the new zero, so the first leftover byte is at length + 1; near the
        // full length there is none to check.
        if (length + 2 <= full.size())
        {
            // Looks at the raw bytes of the value, relying on inline text starting at its first
            // byte. If the setup stopped leaving old bytes, the test would prove nothing, so this
            // is fatal.
            ASSERT_EQ(reinterpret_cast<const char*>(&key)[length + 1], full[length + 1]) << "the old bytes stay";
        }
        document.SetObject();
        document.AddMember(rapidjson::Value("zz", 2, allocator), rapidjson::Value(0), allocator);
        // AddMember moves the key into the object, leftover bytes included.
        document.AddMember(key, rapidjson::Value("one", 3, allocator), allocator);
        const auto name = full.substr(0, length);
        const auto* found = json::findMember(std::as_const(document), name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(json::stringView(found->value), "one");
        if (length < full.size())
        {
            // For length 3 this asks for "abcd", which agrees with the member in its first three
            // bytes only.
            EXPECT_EQ(json::findMember(std::as_const(document), full.substr(0, length + 1)), nullptr);
        }
        const Json doc(std::move(document));
        const auto [status, text] = doc.readStringView(json::makeJsonPointer(("/" + name).c_str()));
        EXPECT_EQ(status, Json::Found);
        EXPECT_EQ(text, "one");
    }
}

// Every place the name can stand in objects of one to nine members, names
// kept inline or held elsewhere, at lengths around the inline limit, behind
// names that differ from it only in their first byte, their last byte or their
// length, and before copies of it: reads, writes, erasure and creation
// through a pointer with escaped tokens and an index all reach the first.
TEST(JsonPointer, WalksReachTheFirstNameWhereverItStands)
{
    // "~" and "/" come early so that names from the second length on need escaping in the path,
    // and the longer ones need both kinds.
    const std::string pattern = "k~e/yabcdefghijklmnop";
    for (const size_t length : {1, 2, 7, 8, 12, 13, 14, 15, 16})
    {
        const auto name = pattern.substr(0, length);
        auto escaped = std::string("/arr/1/");
        for (const char c : name)
        {
            // Length 7 gives "k~e/yab", written as "k~0e~1yab" in the path.
            escaped += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
        }
        auto lastDiffers = name;
        lastDiffers.back() = '#';
        auto firstDiffers = name;
        firstDiffers.front() = '#';
        // At length 1 a name one byte shorter would be empty, so "#" stands in for it.
        const std::string decoys[] = {lastDiffers, name + "x", length > 1 ? name.substr(0, length - 1) : "#", firstDiffers};
        for (const bool heldElsewhere : {false, true})
        {
            for (int size = 1; size <= 9; ++size)
            {
                for (int place = 0; place < size; ++place)
                {
                    SCOPED_TRACE(testing::Message() << name << " held elsewhere " << heldElsewhere << " size " << size
                                                    << " at " << place);
                    std::vector<std::string> texts;
                    // Keys held elsewhere point into these strings. Without the reservation a
                    // growing vector would move them and leave earlier keys dangling; it is also
                    // declared before the documents so that it outlives them.
                    texts.reserve(2 * size);
                    rapidjson::Document raw;
                    auto& pool = raw.GetAllocator();
                    rapidjson::Value object(rapidjson::kObjectType);
                    const auto add = [&](const std::string& text, int value)
                    {
                        texts.push_back(text);
                        const auto& kept = texts.back();
                        rapidjson::Value key = heldElsewhere
                                                   ? rapidjson::Value(rapidjson::StringRef(kept.data(), kept.size()))
                                                   : rapidjson::Value(kept.data(), static_cast<rapidjson::SizeType>(kept.size()), pool);
                        object.AddMember(key, rapidjson::Value(value), pool);
                    };
                    // Before the chosen place stand only decoys; after it, even positions hold
                    // further copies of the name. With size 5 and place 1 the values are 0, 1,
                    // 102, 103, 104, where 1, 102 and 104 belong to the name.
                    for (int at = 0; at < size; ++at)
                    {
                        if (at == place)
                        {
                            add(name, at);
                        }
                        else if (at < place)
                        {
                            add(decoys[at % 4], at);
                        }
                        else
                        {
                            add(at % 2 == 0 ? name : decoys[at % 4], 100 + at);
                        }
                    }
                    rapidjson::Value array(rapidjson::kArrayType);
                    array.PushBack(rapidjson::Value(0), pool);
                    array.PushBack(object, pool);
                    raw.SetObject();
                    raw.AddMember("arr", array, pool);
                    Json doc(std::move(raw));
                    const auto members = [&doc]() { return doc.at(json::makeJsonPointer("/arr/1"))->MemberCount(); };

                    const auto pointer = json::makeJsonPointer(escaped.c_str());
                    ASSERT_NE(doc.at(pointer), nullptr);
                    EXPECT_EQ(doc.at(pointer)->GetInt(), place);
                    // The same lookup by text path, which must agree with the parsed pointer.
                    EXPECT_EQ(doc.getInt(escaped), place);

                    // One edit in place and one set, each adding 1000: place 1 goes to 1001 and
                    // then 2001. The unchanged member count shows that neither write appended a
                    // second copy.
                    doc.editCreated(pointer, [](rapidjson::Value& value, auto&) { value.SetInt(value.GetInt() + 1000); });
                    doc.set(pointer, Json(std::to_string(doc.at(pointer)->GetInt() + 1000).c_str()));
                    EXPECT_EQ(doc.at(pointer)->GetInt(), place + 2000);
                    EXPECT_EQ(members(), static_cast<rapidjson::SizeType>(size));

                    // The next copy, if any, is found once the first is gone.
                    ASSERT_TRUE(doc.erase(pointer));
                    int next = -1;
                    // Works out which copy is now first: the nearest even position after the
                    // place. For place 1 and size 5 that is 102; a removal that moved the last
                    // member into the gap would give 104.
                    for (int at = place + 1; at < size && next < 0; ++at)
                    {
                        next = at % 2 == 0 ? 100 + at : -1;
                    }
                    if (next < 0)
                    {
                        EXPECT_EQ(doc.at(pointer), nullptr);
                        // Created once, after the others, and found again there.
                        doc.set(pointer, Json("7"));
                        // The text path has to find the member just created through the pointer
                        // and overwrite it. The count is back at its old size: one erased, one
                        // added.
                        doc.setInt(8, escaped);
                        EXPECT_EQ(members(), static_cast<rapidjson::SizeType>(size));
                        // A new member goes to the end, so the last one must carry the name and
                        // the second value.
                        const auto& last = *(doc.at(json::makeJsonPointer("/arr/1"))->MemberEnd() - 1);
                        EXPECT_EQ(json::stringView(last.name), name);
                        EXPECT_EQ(last.value.GetInt(), 8);
                    }
                    else
                    {
                        ASSERT_NE(doc.at(pointer), nullptr);
                        EXPECT_EQ(doc.at(pointer)->GetInt(), next);
                    }
                }
            }
        }
    }
}
