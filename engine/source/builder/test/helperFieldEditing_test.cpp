// Tests of merge, delete, rename and delete_fields_with_value, with allowed fields.
#include <gtest/gtest.h>

#include "builders/helpers/fieldEditing.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

// Checks the transforms that move or remove fields: merging one field into another, deleting,
// renaming, and dropping the members equal to a value. Mistakes in the arguments, the schema types
// or the permissions of the target are refused while the operation is built; what depends on the
// event fails when it runs and leaves the event unchanged. Permissions follow the asset name in
// the context: the default decoder may use the fields here freely, while "output/out/0" is limited
// to "allowed" and "allowed.x".
TEST(MergeHelper, MovesObjectsAndArrays)
{
    // A merge takes the source out of the event once it succeeds. By default a member of the
    // source replaces the one in the target, so "a" becomes {"x": 1}; with "deep" the two are
    // joined and "y" survives. Arrays gain only elements they lack, and numbers compare by value:
    // [1, 2] with [2, 3, 1.0, 4] gives [1, 2, 3, 4]. The last row guards the check for a source
    // holding its target: "t" and "tt" share letters but not a path.
    runCases(
        opBuilderHelperMerge,
        {
            {"t",
             {ref("s")},
             R"({"t": {"a": {"y": 2}, "b": 1}, "s": {"a": {"x": 1}}})",
             true,
             R"({"t": {"a": {"x": 1}, "b": 1}})",
             "op -> Success"},
            {"t",
             {ref("s"), text("deep")},
             R"({"t": {"a": {"y": 2}}, "s": {"a": {"x": 1}}})",
             true,
             R"({"t": {"a": {"y": 2, "x": 1}}})",
             "op -> Success"},
            {"t", {ref("s")}, R"({"t": [1, 2], "s": [2, 3, 1.0, 4]})", true, R"({"t": [1, 2, 3, 4]})", "op -> Success"},
            {"t", {ref("s")}, R"({"s": {}})", false, R"({"s": {}})", "op -> Target field 't' not found"},
            {"t", {ref("s")}, R"({"t": {}})", false, R"({"t": {}})", "op -> Source field 's' not found"},
            {"t",
             {ref("s")},
             R"({"t": [], "s": {}})",
             false,
             R"({"t": [], "s": {}})",
             "op -> Field types do not match"},
            {"t",
             {ref("s")},
             R"({"t": "a", "s": "b"})",
             false,
             R"({"t": "a", "s": "b"})",
             "op -> Field types not supported"},
            {"t",
             {ref("s"), text("deep")},
             R"({"t": {"a": "x"}, "s": {"a": {"b": 1}}})",
             false,
             R"({"t": {"a": "x"}, "s": {"a": {"b": 1}}})",
             "op -> Merge error: JSON objects of different types cannot be merged"},
            // Unrestricted asset types merge members that name no field too.
            {"t", {ref("s")}, R"({"t": {}, "s": {"a..b": 1, "": 2}})", true, R"({"t": {"a..b": 1, "": 2}})", "op -> Success"},
            // Into itself nothing changes; into its own member it would erase the result.
            {"t", {ref("t")}, R"({"t": {"a": 1}})", true, R"({"t": {"a": 1}})", "op -> Success"},
            {"t", {ref("t"), text("deep")}, R"({"t": [1]})", true, R"({"t": [1]})", "op -> Success"},
            {"a.b",
             {ref("a")},
             R"({"a": {"b": {}, "c": 1}})",
             false,
             R"({"a": {"b": {}, "c": 1}})",
             "op -> Source field 'a' holds the target field 'a.b'"},
            {"t", {ref("tt")}, R"({"t": {}, "tt": {"x": 1}})", true, R"({"t": {"x": 1}})", "op -> Success"},
        });
}

TEST(MergeHelper, LeavesOfTheSourceMustBeAllowed)
{
    // In the first event the leaf lands on "allowed.x", which is listed. In the second, "y.z"
    // would land on "allowed.y.z", which is not, and this one leaf refuses the whole merge, so "x"
    // is not moved either.
    for (const auto& [event, success] : {std::pair {R"({"allowed": {}, "s": {"x": 1}})", true},
                                         std::pair {R"({"allowed": {}, "s": {"x": 1, "y": {"z": 2}}})", false}})
    {
        HelperFixture fixture;
        // The asset name has to be in place before the build, which takes the permissions that
        // apply from this context.
        fixture.ctx->context().assetName = "output/out/0";
        const auto op = opBuilderHelperMerge(Reference("allowed"), {ref("s")}, fixture.ctx);
        const auto result = op(std::make_shared<json::Json>(event));
        EXPECT_EQ(result.success(), success) << event;
        if (!success)
        {
            EXPECT_EQ(*result.trace(), "op -> Cannot map subfields of allowed because is not allowed for output");
            EXPECT_EQ(result.payload()->str(), compact(event));
        }
    }
    // Where fields are restricted, a member that names no field is refused for what it is.
    HelperFixture fixture;
    fixture.ctx->context().assetName = "output/out/0";
    const auto op = opBuilderHelperMerge(Reference("allowed"), {ref("s")}, fixture.ctx);
    // The same member name merges without trouble for the decoder in the table above; here its
    // path must be checked against the permitted fields, and it has none.
    const auto result = op(std::make_shared<json::Json>(R"({"allowed": {}, "s": {"a..b": 1}})"));
    EXPECT_FALSE(result.success());
    EXPECT_EQ(*result.trace(), "op -> Cannot map subfields of allowed because 'a..b' is not a valid field path");
}

TEST(MergeHelper, Refusals)
{
    expectRefusal(opBuilderHelperMerge, "t", {}, "Expected between 1 and 2 arguments, got 0");
    expectRefusal(opBuilderHelperMerge, "t", {val("1")}, "Expected argument 1 to be a reference");
    // A reference is refused even when its path spells "deep", because the option has to be a
    // literal.
    expectRefusal(opBuilderHelperMerge, "t", {ref("s"), ref("deep")}, "Expected argument 2 to be a value");
    expectRefusal(opBuilderHelperMerge,
                  "t",
                  {ref("s"), text("flat")},
                  R"(Expected the literal 'deep' as parameter 2 but got "flat")");
    // The schema already says that "str" is a keyword, so no event is needed to refuse a deep
    // merge. A target unknown to the schema, such as "t", gets past this point and has its type
    // checked when the event arrives.
    expectRefusal(opBuilderHelperMerge,
                  "str",
                  {ref("s"), text("deep")},
                  "Expected 'object' target field for a deep merge but got 'str' of type 'keyword'");
    // Permission for the target itself is settled at build time, while permission for the leaves
    // waits for the source's content.
    expectRefusal(opBuilderHelperMerge, "t", {ref("s")}, "Field 't' is not allowed", "output/out/0");
}

TEST(DeleteHelper, ErasesTheTarget)
{
    // Only the last part of the path is erased, so the sibling "c" and the parent stay. A target
    // that is absent counts as a failure, not as a deletion already done.
    runCases(opBuilderHelperDeleteField,
             {
                 {"a.b", {}, R"({"a": {"b": 1, "c": 2}})", true, R"({"a": {"c": 2}})", "[op] -> Success"},
                 {"a.b",
                  {},
                  R"({"a": {}})",
                  false,
                  R"({"a": {}})",
                  "[op] -> Failure: Target field 'a.b' could not be erased"},
             });
    expectRefusal(opBuilderHelperDeleteField, "a", {val("1")}, "Expected 0 arguments, got 1");
    expectRefusal(opBuilderHelperDeleteField, "a", {}, "Field 'a' is not allowed", "output/out/0");
}

TEST(RenameHelper, MovesTheSource)
{
    // The value moves whole, and missing parents of the target are created, as "t" is for "t.u".
    // An existing target is never overwritten: the row with both fields present fails and keeps
    // both.
    runCases(opBuilderHelperRenameField,
             {
                 {"t.u", {ref("s")}, R"({"s": {"v": 1}})", true, R"({"t": {"u": {"v": 1}}})", "op -> Success"},
                 {"t",
                  {ref("s")},
                  R"({"s": 1, "t": 2})",
                  false,
                  R"({"s": 1, "t": 2})",
                  "op -> Target field 't' already exists"},
                 {"t", {ref("s")}, R"({})", false, R"({})", "op -> Source field 's' does not exists"},
                 // A custom field into a schema field: its value is checked against the target's type.
                 {"num", {ref("custom")}, R"({"custom": 5})", true, R"({"num": 5})", "op -> Success"},
             });
    // The schema has no type for "custom", so the build cannot reject the pair and the value is
    // checked at run time. A string does not fit the long field "num", and the source must still
    // be there afterwards.
    const auto bad = transform(opBuilderHelperRenameField, "num", {ref("custom")}, R"({"custom": "text"})");
    EXPECT_FALSE(bad.success);
    EXPECT_EQ(bad.json, compact(R"({"custom": "text"})"));
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // prefix test that leaves the rest of the validator's message open.
    EXPECT_EQ(bad.trace->rfind("op -> Source field 'custom' is not valid: ", 0), 0U) << *bad.trace;
}

TEST(RenameHelper, Refusals)
{
    expectRefusal(opBuilderHelperRenameField, "t", {}, "Expected 1 arguments, got 0");
    expectRefusal(opBuilderHelperRenameField, "t", {val("1")}, "Expected argument 1 to be a reference");
    // Renaming removes the source, so the source needs permission as well as the target. This line
    // has a permitted target with a forbidden source, and the next one the reverse.
    expectRefusal(opBuilderHelperRenameField, "allowed", {ref("s")}, "Field 's' is not allowed", "output/out/0");
    expectRefusal(opBuilderHelperRenameField, "t", {ref("allowed")}, "Field 't' is not allowed", "output/out/0");
    HelperFixture fixture;
    // Both fields have schema types here, keyword and long, so the mismatch is already known at
    // build time, unlike with a custom source.
    EXPECT_THAT([&] { opBuilderHelperRenameField(Reference("num"), {ref("str")}, fixture.ctx); },
                testing::ThrowsMessage<std::runtime_error>(testing::StartsWith("Reference 'str' is not valid: ")));
}

TEST(DeleteFieldsWithValueHelper, RemovesEqualMembers)
{
    // Only direct members are compared, so the null inside "d" stays. Arrays and objects must
    // match as a whole, and numbers match by value, so a referenced 1 removes 1.0. A reference
    // that is absent from the event removes nothing and still succeeds, but a target that is an
    // array fails.
    runCases(opBuilderHelperDeleteFieldsWithValue,
             {
                 {"o",
                  {val("null")},
                  R"({"o": {"a": null, "b": 1, "c": null, "d": {"e": null}}})",
                  true,
                  R"({"o": {"b": 1, "d": {"e": null}}})",
                  "op -> Success"},
                 {"o",
                  {val("[1, {\"x\": 2}]")},
                  R"({"o": {"a": [1, {"x": 2}], "b": [1]}})",
                  true,
                  R"({"o": {"b": [1]}})",
                  "op -> Success"},
                 {"o", {text("x")}, R"({"o": {"a": "x", "b": "y"}})", true, R"({"o": {"b": "y"}})", "op -> Success"},
                 {"o",
                  {ref("v")},
                  R"({"v": 1, "o": {"a": 1.0, "b": 2}})",
                  true,
                  R"({"v": 1, "o": {"b": 2}})",
                  "op -> Success"},
                 {"o", {ref("missing")}, R"({"o": {"a": 1}})", true, R"({"o": {"a": 1}})", "op -> Success"},
                 {"o",
                  {val("1")},
                  R"({"o": [1]})",
                  false,
                  R"({"o": [1]})",
                  "[op] -> Failure: Target field 'o' type is not object or not exist"},
             });
    expectRefusal(opBuilderHelperDeleteFieldsWithValue, "o", {}, "Expected 1 arguments, got 0");
    expectRefusal(opBuilderHelperDeleteFieldsWithValue, "o", {val("1")}, "Field 'o' is not allowed", "output/out/0");
}
