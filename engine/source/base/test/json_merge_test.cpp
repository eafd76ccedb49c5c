// Tests of the document's merges: kinds, arrays, repeated names, failures, and large
// objects against a linear reference.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <base/json.hpp>

using json::Json;

namespace
{
// Gives the message of a failed merge, or "merged" when nothing was thrown, so success and failure
// can be compared as texts. An exception of another type passes through and fails the test.
std::string mergeError(Json& doc, const Json& other, bool recursive, std::string_view path = "")
{
    try
    {
        doc.merge(recursive, other, path);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "merged";
}

// Reference merge: every name found by a plain first-match scan.
void linearMerge(rapidjson::Value& dst, const rapidjson::Value& src, rapidjson::Document::AllocatorType& alloc)
{
    for (auto it = src.MemberBegin(); it != src.MemberEnd(); ++it)
    {
        auto found = dst.FindMember(it->name);
        if (found == std::as_const(dst).MemberEnd())
        {
            // Name and value are both copied with the destination's allocator, so the result does
            // not depend on the source's storage. The new member is found by later scans, which
            // makes a repeated source name meet it again.
            dst.AddMember(rapidjson::Value(it->name, alloc), rapidjson::Value(it->value, alloc), alloc);
        }
        else if (it->value.IsObject())
        {
            // The destination's value must be an object here, since the call looks up members in
            // it. The inputs keep to that.
            linearMerge(found->value, it->value, alloc);
        }
        else
        {
            // An array replaces the old value whole here, while Json::merge joins two arrays. The
            // reference therefore holds only for inputs in which no array meets an array.
            found->value.CopyFrom(it->value, alloc);
        }
    }
}

std::string name(int i)
{
    // 7919 and 5003 share no factor, so indexes below 5003 give distinct names in scrambled order:
    // 1 gives field_2916 and 2 gives field_829. The product for 4999 is about 39.6 million and
    // fits an int.
    return "field_" + std::to_string(i * 7919 % 5003);
}
} // namespace

TEST(JsonMerge, ObjectsRecursiveOrNot)
{
    const Json source(R"({"a":{"y":2},"n":"new"})");
    Json recursive(R"({"a":{"x":1},"z":0})");
    recursive.merge(true, source);
    EXPECT_EQ(recursive.str(), R"({"a":{"x":1,"y":2},"z":0,"n":"new"})");

    Json flat(R"({"a":{"x":1},"z":0})");
    // Without recursion the member "a" is replaced whole and loses "x"; a name the destination
    // lacks is appended in both modes.
    flat.merge(false, source);
    EXPECT_EQ(flat.str(), R"({"a":{"y":2},"z":0,"n":"new"})");
}

TEST(JsonMerge, KindRules)
{
    Json objectIntoString(R"({"a":"s"})");
    EXPECT_EQ(mergeError(objectIntoString, Json(R"({"a":{"k":1}})"), true),
              "JSON objects of different types cannot be merged");

    // The rule is not symmetric: an object may not go into a string, but a string replaces an
    // object in either mode.
    for (const bool recursive : {true, false})
    {
        Json stringIntoObject(R"({"a":{"k":1}})");
        EXPECT_EQ(mergeError(stringIntoObject, Json(R"({"a":"s"})"), recursive), "merged");
        EXPECT_EQ(stringIntoObject.str(), R"({"a":"s"})");
    }

    Json strings(R"("a")");
    EXPECT_EQ(mergeError(strings, Json(R"("b")"), true), "JSON elements must be both either objects or arrays to be merged");
    // The library gives true and false types of their own, so two booleans that differ count as
    // different types, while two strings fail for being no containers.
    Json boolean("true");
    EXPECT_EQ(mergeError(boolean, Json("false"), true), "JSON objects of different types cannot be merged");
    Json missing("{}");
    EXPECT_EQ(mergeError(missing, Json("{}"), true, "/nowhere"), "Path '/nowhere' not found");
    EXPECT_EQ(mergeError(missing, Json("{}"), true, "nowhere"), "Invalid pointer path 'nowhere'");
}

TEST(JsonMerge, ArraysAppendWhatIsMissing)
{
    Json doc("[1,2]");
    // Elements are looked up among those already there, including the ones just added, so the
    // second 3 finds the first and is dropped.
    doc.merge(false, Json("[2,3,3,4]"));
    EXPECT_EQ(doc.str(), "[1,2,3,4]");

    Json nested(R"({"l":[{"a":1}]})");
    nested.merge(true, Json(R"({"l":[{"a":1},{"b":2}]})"));
    EXPECT_EQ(nested.str(), R"({"l":[{"a":1},{"b":2}]})");
}

TEST(JsonMerge, RepeatedNamesInTheSourceMergeTwiceIntoTheFirstMember)
{
    Json doc(R"({"k":{"a":1},"k":{"b":2}})");
    // Each source "k" goes to the first "k" of the destination and the second stays untouched. "n"
    // is appended with 1, and its repeat then overwrites that member with 2.
    doc.merge(true, Json(R"({"k":{"c":3},"k":{"d":4},"n":1,"n":2})"));
    EXPECT_EQ(doc.str(), R"({"k":{"a":1,"c":3,"d":4},"k":{"b":2},"n":2})");
}

TEST(JsonMerge, FailureKeepsWhatWasMergedBefore)
{
    Json doc(R"({"a":1,"b":"s"})");
    // Members are merged in source order and nothing is rolled back: "n" is in place by the time
    // "b" fails. Callers that need all or nothing must merge into a copy.
    EXPECT_NE(mergeError(doc, Json(R"({"n":1,"b":{"x":1}})"), true), "merged");
    EXPECT_EQ(doc.str(), R"({"a":1,"b":"s","n":1})");
}

TEST(JsonMerge, FromPathMergesThenErasesTheSource)
{
    Json doc(R"({"src":{"a":{"y":2}},"dst":{"a":{"x":1}}})");
    doc.merge(true, "/src", "/dst");
    EXPECT_EQ(doc.str(), R"({"dst":{"a":{"x":1,"y":2}}})");

    try
    {
        doc.merge(true, "/gone", "/dst");
        // Reached only when the merge does not throw, which would otherwise pass unnoticed.
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Path '/gone' not found");
    }
    try
    {
        doc.merge(true, "/dst", "/gone");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Path '/gone' not found");
    }
    EXPECT_THROW(doc.merge(true, "bad", "/dst"), std::runtime_error);
}

TEST(JsonMerge, ThousandsOfMembersGiveTheLinearResult)
{
    // Names of the source run against the destination's order, so the
    // scans get long enough for the indexed lookup to take over, and the
    // source repeats names it has just appended.
    rapidjson::Document destination;
    destination.SetObject();
    auto& dalloc = destination.GetAllocator();
    for (int i = 0; i < 3000; ++i)
    {
        rapidjson::Value inner(rapidjson::kObjectType);
        inner.AddMember("d", i, dalloc);
        destination.AddMember(rapidjson::Value(name(i).c_str(), dalloc), inner, dalloc);
    }
    rapidjson::Document source;
    source.SetObject();
    auto& salloc = source.GetAllocator();
    // Counting down from 4999 gives 2000 names the destination lacks, then its own 3000 in reverse
    // order.
    for (int i = 4999; i >= 0; i -= 1)
    {
        rapidjson::Value inner(rapidjson::kObjectType);
        inner.AddMember(rapidjson::Value(("s" + std::to_string(i % 5)).c_str(), salloc), rapidjson::Value(i), salloc);
        source.AddMember(rapidjson::Value(name(i).c_str(), salloc), inner, salloc);
        if (i % 10 == 0)
        {
            // Every tenth name comes twice in a row, first with an object and then with a string,
            // so the string must overwrite the object just merged or appended.
            source.AddMember(rapidjson::Value(name(i).c_str(), salloc), rapidjson::Value("again"), salloc);
        }
    }

    rapidjson::Document expected;
    // The copy has to be taken before the destination is moved into the document below, and the
    // source must be merged into it before it is moved too.
    expected.CopyFrom(destination, expected.GetAllocator());
    linearMerge(expected, source, expected.GetAllocator());

    Json doc(std::move(destination));
    const Json other(std::move(source));
    doc.merge(true, other);

    Json reference(std::move(expected));
    // 3000 members plus 2000 new names make 5000; the repeats add none.
    EXPECT_EQ(doc.size(), reference.size());
    EXPECT_EQ(doc.str(), reference.str());
}

// The merged values are copies of their own: every kind survives the source,
// written back exactly as the source held it.
TEST(JsonMerge, CopiesEveryKindOfValueDeeply)
{
    const std::vector<std::string> sources {
        R"({"s":"short","l":"a string longer than the inline buffer of a value","e":"","u":"caf\u00e9 \"q\" \\"})",
        R"({"i":-7,"u":4294967295,"b":9223372036854775807,"x":18446744073709551615,"n":-9223372036854775808})",
        R"({"d":0.5,"z":-0.0,"g":1e300,"t":true,"f":false,"o":null})",
        R"({"a":[],"m":{},"deep":{"x":[1,[2,{"y":["z",{"w":{}}]}]],"k":{"l":{"m":"n"}}}})",
        R"({"kelto":{"protocol":{"location":"l","list":[1,{"q":2}]}},"agent":{"groups":["default","linux"]}})",
    };
    // The event shares the path kelto, protocol with one of the sources, so that one merges two
    // levels down while the others append whole members.
    const std::string event = R"({"kelto":{"protocol":{"queue":1}}})";
    for (const auto& text : sources)
    {
        rapidjson::Document expected;
        expected.Parse(event.c_str());
        {
            rapidjson::Document source;
            source.Parse(text.c_str());
            linearMerge(expected, source, expected.GetAllocator());
        }
        Json merged(event.c_str());
        {
            // The inner block ends the source's life before the result is written, so a merged
            // value that still pointed into it would be reading freed storage.
            const Json source(text.c_str());
            merged.merge(true, source);
        }
        EXPECT_EQ(merged.str(), Json(std::move(expected)).str()) << text;
    }
}
