// Tests of lookup and lookup_merge: members by key, merges, permissions and refusals.
#include <gtest/gtest.h>

#include "builders/helpers/objectLookup.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

namespace
{
// Copies or merges one member of an object into a target field of the event and compares the whole
// event afterwards. This function fixes the merge flag, so that the four-parameter builder fits
// the three-parameter form that the case runners take. Literals and fields of known type are
// checked when the operation is built; what depends on the event or on the member found is checked
// when it runs. The failing cases expect the event back unchanged.
TransformBuilder lookup(bool merge)
{
    // The flag is captured by value because the returned function outlives this parameter.
    return [merge](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return opBuilderHelperGetValueGeneric(target, args, ctx, merge); };
}
} // namespace

TEST(LookupHelper, CopiesTheMemberNamedByTheKey)
{
    // Holds both "a" and "a.b", so the cases can show that a key is one member name and is not
    // split at the dot.
    const auto table = val(R"({"a": 1, "a.b": 2, "o": {"x": {"y": 1}}})");
    // An existing target value is replaced on success, 0 becoming 1, and kept on failure. The
    // object and the key may each come from the event, and a missing one has a different trace
    // from one of the wrong type. In the last case the target is a number field: the build passes,
    // and the object found under "o" is refused when the operation runs.
    runCases(
        lookup(false),
        {
            {"_t", {table, text("a")}, R"({"_t": 0})", true, R"({"_t": 1})", "op -> Success"},
            {"_t", {table, text("a.b")}, R"({})", true, R"({"_t": 2})", "op -> Success"},
            {"_t", {table, text("b")}, R"({"_t": 0})", false, R"({"_t": 0})", "op -> Key not found"},
            {"_t", {table, ref("k")}, R"({"k": "o"})", true, R"({"k": "o", "_t": {"x": {"y": 1}}})", "op -> Success"},
            {"_t", {table, ref("k")}, R"({})", false, R"({})", "op -> Key reference 'k' not found"},
            {"_t", {table, ref("k")}, R"({"k": 1})", false, R"({"k": 1})", "op -> Key reference 'k' is not a string"},
            {"_t",
             {ref("m"), text("a")},
             R"({"m": {"a": "v"}})",
             true,
             R"({"m": {"a": "v"}, "_t": "v"})",
             "op -> Success"},
            {"_t",
             {ref("m"), text("a")},
             R"({"m": [1]})",
             false,
             R"({"m": [1]})",
             "op -> Reference Object has an invalid type"},
            {"_t", {ref("m"), text("a")}, R"({})", false, R"({})", "op -> Reference Object not found"},
            // The schema's check of the target's values.
            {"num", {table, text("o")}, R"({})", false, R"({})", "op -> Validator error: Value is not a long"},
        });
}

TEST(LookupHelper, MergeAndPermissions)
{
    const auto table = val(R"({"o": {"a": {"x": 1}}, "s": "text", "bad": {"a..b": 1}})");
    // The first two cases differ in the third argument alone. With "deep" the merge goes into "a"
    // and keeps y beside x; without it the member "a" is replaced as a whole and y is lost. A
    // merge needs an existing target, so the event {} fails, and text cannot be merged into an
    // object.
    runCases(lookup(true),
             {
                 {"_t",
                  {table, text("o"), text("deep")},
                  R"({"_t": {"a": {"y": 2}}})",
                  true,
                  R"({"_t": {"a": {"y": 2, "x": 1}}})",
                  "op -> Success"},
                 {"_t",
                  {table, text("o")},
                  R"({"_t": {"a": {"y": 2}}})",
                  true,
                  R"({"_t": {"a": {"x": 1}}})",
                  "op -> Success"},
                 {"_t", {table, text("o")}, R"({})", false, R"({})", "op -> Merge error: target field not found"},
                 {"_t",
                  {table, text("s")},
                  R"({"_t": {}})",
                  false,
                  R"({"_t": {}})",
                  "op -> Merge error: JSON objects of different types cannot be merged"},
                 // Unrestricted asset types take members that name no field too.
                 {"_t", {table, text("bad")}, R"({"_t": {}})", true, R"({"_t": {"a..b": 1}})", "op -> Success"},
             });

    HelperFixture fixture;
    // Output assets are limited in the fields they may write. The name goes into the context
    // before the operations below are built from it.
    fixture.ctx->context().assetName = "output/out/0";
    // The build passes because "allowed" itself may be written. The members of the value found are
    // checked when the operation runs, and "o" would bring in the subfield allowed.a.
    const auto op = opBuilderHelperGetValueGeneric(Reference("allowed"), {table, text("o")}, fixture.ctx, false);
    const auto refused = op(std::make_shared<json::Json>("{}"));
    EXPECT_FALSE(refused.success());
    EXPECT_EQ(*refused.trace(), "op -> Cannot map subfields of allowed because is not allowed for output");
    EXPECT_EQ(refused.payload()->str(), "{}");

    // The member name "a..b" has an empty part, so it forms no valid field path to check for
    // permission. The unrestricted asset above took the same member.
    const auto badKey = opBuilderHelperGetValueGeneric(Reference("allowed"), {table, text("bad")}, fixture.ctx, false);
    const auto named = badKey(std::make_shared<json::Json>("{}"));
    EXPECT_FALSE(named.success());
    EXPECT_EQ(*named.trace(), "op -> Cannot map subfields of allowed because 'a..b' is not a valid field path");
}

TEST(LookupHelper, Refusals)
{
    const auto table = val(R"({"a": 1})");
    // Without merge the count is exactly two, and the message still prints it as a range; the
    // third argument exists for merging alone.
    expectRefusal(lookup(false), "_t", {table, text("a"), text("deep")}, "Expected between 2 and 2 arguments, got 3");
    expectRefusal(lookup(true), "_t", {table}, "Expected between 2 and 3 arguments, got 1");
    expectRefusal(lookup(false), "_t", {val("[1]"), text("a")}, "Expected 'object' parameter but got type 'array'");
    expectRefusal(lookup(false),
                  "_t",
                  {ref("str"), text("a")},
                  "Expected 'object' reference but got reference 'str' of type 'keyword'");
    expectRefusal(lookup(false), "_t", {table, val("1")}, "Expected 'string' key parameter but got type 'number'");
    expectRefusal(lookup(false),
                  "_t",
                  {table, val(R"("")")},
                  "Expected a non-empty string as key parameter but got an empty one");
    expectRefusal(lookup(false),
                  "_t",
                  {table, ref("num")},
                  "Expected 'string' reference but got reference 'num' of type 'number'");
    // A merge target of known type has to be an object. This is settled from the schema, without
    // an event.
    expectRefusal(lookup(true),
                  "str",
                  {table, text("a")},
                  "Expected 'object' target field but got field 'str' of type 'keyword'");
    // The last argument is the asset name. The same call builds under the default asset in the
    // tests above, so the refusal comes from the output's permissions.
    expectRefusal(lookup(false), "_t", {table, text("a")}, "Field '_t' is not allowed", "output/out/0");
    HelperFixture fixture;
    // The match covers the fixed start of the message and the exception type; the text after the
    // colon is left open.
    EXPECT_THAT(
        [&] {
            opBuilderHelperGetValueGeneric(Reference("custom"), {table, text("a")}, fixture.ctx, false);
        },
        testing::ThrowsMessage<std::runtime_error>(testing::StartsWith("Target field 'custom' is not valid: ")));
}
