// Tests of the document's copying reads, appends, erasures and duplicate keys.
#include <gtest/gtest.h>

#include <string>

#include <base/json.hpp>

using json::Json;

TEST(JsonCopyingReads, ArraysObjectsAndFields)
{
    const Json doc(R"({"e":[],"a":[1,{"x":"y"}],"o":{"k":1,"k":[2]},"s":"v"})");
    const auto empty = doc.getArray("/e");
    ASSERT_TRUE(empty.has_value());
    // An empty array is a value with no elements, unlike a wrong kind or a missing path, which
    // give no value at all.
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(doc.getArray("/o").has_value());
    EXPECT_FALSE(doc.getArray("/missing").has_value());

    const auto elements = doc.getArray("/a");
    ASSERT_EQ(elements->size(), 2U);
    EXPECT_EQ((*elements)[1].str(), R"({"x":"y"})");

    const auto members = doc.getObject("/o");
    // Both members named "k" come back in document order. A lookup by path would reach the first
    // one alone.
    ASSERT_EQ(members->size(), 2U);
    EXPECT_EQ(std::get<0>((*members)[0]), "k");
    EXPECT_EQ(std::get<1>((*members)[0]).str(), "1");
    EXPECT_EQ(std::get<0>((*members)[1]), "k");
    EXPECT_EQ(std::get<1>((*members)[1]).str(), "[2]");
    EXPECT_FALSE(doc.getObject("/a").has_value());

    EXPECT_EQ(doc.getFields(), (std::vector<std::string> {"e", "a", "o", "s"}));
    EXPECT_EQ(doc.getFields("/o"), (std::vector<std::string> {"k", "k"}));
    EXPECT_FALSE(doc.getFields("/s").has_value());

    auto copy = doc.getJson("/a/1");
    // The copy has its own storage, so the change to it must not show in the document it came
    // from.
    copy->setString("changed", "/x");
    EXPECT_EQ(doc.getString("/a/1/x"), "y");
    EXPECT_FALSE(doc.getJson("/nothing").has_value());
}

TEST(JsonCopyingReads, NamesStopAtNulInObjectsButNotInFields)
{
    Json doc;
    // The explicit length of 4 carries the NUL into the path; a plain literal would end at "/a".
    // The member's name is then the three bytes a, NUL, b, which getFields returns whole and
    // getObject cuts to "a".
    doc.setInt(1, std::string_view("/a\0b", 4));
    EXPECT_EQ(std::get<0>(doc.getObject()->at(0)), "a");
    EXPECT_EQ(doc.getFields()->at(0), std::string("a\0b", 3));
}

TEST(JsonFieldPaths, ListsLeavesDepthFirst)
{
    const Json doc(R"({"a":{"b":1,"c":{}},"d":[{"x":1}],"f":null})");
    // Only objects are entered, so the array "d" is a leaf although it holds an object, and null
    // is one too. "a.c" is absent because an empty object has no leaves and is not listed itself.
    EXPECT_EQ(doc.getFieldPaths(), (std::vector<std::string> {"a.b", "d", "f"}));
    EXPECT_FALSE(Json("[]").getFieldPaths().has_value());
    const auto none = Json("{}").getFieldPaths();
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(JsonAppend, CreatesReplacesOrGrows)
{
    Json doc(R"({"s":"x","a":[1,2,3]})");
    // The three calls take the three ways: missing parents are created with a new list, the string
    // at "/s" gives way to an array of the one element, and the array at "/a" grows at its end.
    doc.appendString("new", "/missing/list");
    doc.appendString("y", "/s");
    doc.appendString("four", "/a");
    EXPECT_EQ(doc.str(), R"({"s":["y"],"a":[1,2,3,"four"],"missing":{"list":["new"]}})");

    Json self(R"([1])");
    self.appendJson(self);
    EXPECT_EQ(self.str(), "[1,[1]]") << "the element is built before the array changes";

    Json into;
    // The default document holds no object yet; appending below it makes the root one.
    into.appendJson(Json(R"({"k":"v"})"), "/l");
    EXPECT_EQ(into.str(), R"({"l":[{"k":"v"}]})");
}

TEST(JsonErase, MembersAndElements)
{
    Json doc(R"({"a":[1,2,3],"k":1,"k":2,"o":{"x":{"y":1}}})");
    EXPECT_FALSE(doc.erase("/a/5"));
    // In a JSON pointer "-" means the place after the last element, where there is nothing to
    // erase.
    EXPECT_FALSE(doc.erase("/a/-"));
    EXPECT_FALSE(doc.erase("/missing/x"));
    EXPECT_FALSE(doc.erase("/k/0"));
    EXPECT_TRUE(doc.erase("/a/1"));
    // One call removes the first "k" and leaves the second, so the expected text still has "k"
    // with the value 2.
    EXPECT_TRUE(doc.erase("/k"));
    // The parent stays behind as an empty object; erasing does not tidy up above the target.
    EXPECT_TRUE(doc.erase("/o/x/y"));
    EXPECT_EQ(doc.str(), R"({"a":[1,3],"k":2,"o":{"x":{}}})");

    // The root cannot be taken out of its document, so erasing it leaves null and still reports
    // success.
    EXPECT_TRUE(doc.erase(""));
    EXPECT_TRUE(doc.isNull());
    // A path without its leading slash is an error, while a well-formed path to nothing just
    // returns false.
    EXPECT_THROW(doc.erase("x"), std::runtime_error);
}

TEST(JsonEraseIfKey, RemovesByNameTest)
{
    const auto underscore = [](const std::string& name)
    {
        // The test for an empty name comes first, since a member may be named "" and has no first
        // character to compare.
        return !name.empty() && name[0] == '_';
    };
    // The name "d~/e" holds both characters a JSON pointer must escape, so a recursion that built
    // its paths from raw names would miss the "_w" inside.
    Json doc(R"({"_a":1,"b":{"_x":1,"y":{"_z":2}},"_c":3,"l":[{"_q":1}],"d~/e":{"_w":1}})");
    // Copied before the recursive run, so both modes start from the same members.
    Json flat(doc);
    EXPECT_TRUE(doc.eraseIfKey(underscore, true, ""));
    // Objects are entered at any depth shown here, but the object inside the array keeps its "_q".
    EXPECT_EQ(doc.str(), R"({"b":{"y":{}},"l":[{"_q":1}],"d~/e":{}})");

    EXPECT_TRUE(flat.eraseIfKey(underscore, false, ""));
    EXPECT_EQ(flat.str(), R"({"b":{"_x":1,"y":{"_z":2}},"l":[{"_q":1}],"d~/e":{"_w":1}})");

    EXPECT_FALSE(flat.eraseIfKey(underscore, true, "/l"));
    EXPECT_FALSE(flat.eraseIfKey(underscore, true, "/missing"));
    // The result tells whether something was removed, so a test that matches no name gives false
    // even at a valid object.
    EXPECT_FALSE(flat.eraseIfKey([](const std::string&) { return false; }, true, ""));
    EXPECT_THROW(flat.eraseIfKey(nullptr, false, ""), std::bad_function_call);
}

struct EraseByValueCase
{
    std::string document;
    std::string value;
    // The number of members taken out, not of distinct names.
    size_t removed;
    std::string after;
};

class JsonEraseMembersByValueTest : public ::testing::TestWithParam<EraseByValueCase>
{
};

TEST_P(JsonEraseMembersByValueTest, RemovesWhatFirstMatchLookupWouldFind)
{
    Json doc(GetParam().document);
    // A member counts only while it is the first of its name, and removing it brings the next one
    // forward. With a:1, a:2, a:1 and the value 1, the first goes, then a:2 leads and shields the
    // last, so one is removed. With a:1, b:2, a:1 both "a" members go.
    EXPECT_EQ(doc.eraseMembersByValue("", Json(GetParam().value)), GetParam().removed);
    EXPECT_EQ(doc.str(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Json,
    JsonEraseMembersByValueTest,
    ::testing::Values(EraseByValueCase {R"({"a":1,"b":2,"a":1})", "1", 2, R"({"b":2})"},
                      EraseByValueCase {R"({"a":2,"a":1})", "1", 0, R"({"a":2,"a":1})"},
                      EraseByValueCase {R"({"a":1,"a":2,"a":1})", "1", 1, R"({"a":2,"a":1})"},
                      EraseByValueCase {R"({"x":"v","ab":"v","a":"w","b":{"k":1}})", "\"v\"", 2,
                                        R"({"a":"w","b":{"k":1}})"},
                      EraseByValueCase {R"({"o":{"k":[1]},"p":{"k":[1]},"q":1.0})", R"({"k":[1]})", 2, R"({"q":1.0})"},
                      EraseByValueCase {R"({"q":1.0,"r":true})", "1", 1, R"({"r":true})"},
                      EraseByValueCase {"{}", "1", 0, "{}"},
                      EraseByValueCase {"[1]", "1", 0, "[1]"}));

TEST(JsonEraseMembersByValue, KeepsOrderOfManyMembers)
{
    Json doc("{}");
    std::string expected = "{";
    for (int i = 0; i < 300; ++i)
    {
        const auto name = "/member" + std::to_string(i % 7) + "_" + std::to_string(i);
        // Every third member gets the value 0 and the others their own index, which is never 0. Of
        // the indexes 0 to 299 that makes 100 members to remove, spread evenly among those that
        // must keep their order.
        doc.setInt(i % 3 == 0 ? 0 : i, name);
        if (i % 3 != 0)
        {
            // A size of 1 means only the opening brace is there, so the first member kept gets no
            // comma. substr(1) drops the slash of the path.
            expected += (expected.size() > 1 ? "," : "") + std::string("\"") + name.substr(1) + "\":" + std::to_string(i);
        }
    }
    expected += "}";
    EXPECT_EQ(doc.eraseMembersByValue("", Json("0")), 100U);
    EXPECT_EQ(doc.str(), expected);
}

TEST(JsonDuplicateKeys, CheckAndErase)
{
    const Json nested(R"({"l":[{"k":1,"k":2}]})");
    const auto error = nested.checkDuplicateKeys();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "Duplicate key 'k' found in JSON object.");

    EXPECT_FALSE(Json(R"([{"k":1,"k":2}])").checkDuplicateKeys().has_value()) << "only an object root is walked";
    EXPECT_FALSE(Json(R"({"a":{"k":1},"b":{"k":2}})").checkDuplicateKeys().has_value());

    // Unlike the check, the erasure also walks an array root. The second "k" counts as one and the
    // later two "x" as two, which makes 3; the repeated "z" goes with its parent uncounted.
    Json doc(R"([{"k":1,"k":{"z":1,"z":2},"j":{"x":1,"x":2,"x":3}}])");
    EXPECT_EQ(doc.eraseDuplicateKeys(), 3U) << "values of removed members are not walked";
    EXPECT_EQ(doc.str(), R"([{"k":1,"j":{"x":1}}])");
}

TEST(JsonSingleMember, BuildsAnObject)
{
    const Json value(R"({"x":[1]})");
    const auto doc = Json::makeSingleMemberObject("name", value);
    EXPECT_EQ(doc.str(), R"({"name":{"x":[1]}})");
}
