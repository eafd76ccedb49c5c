// Tests of the helpers' shared checks: arguments, deep flag, SHA-1, merges, schema tokens.
#include <gtest/gtest.h>

#include "builders/helpers/common.hpp"
#include "helperFixture.hpp"

using namespace helpertest;
namespace utils = builder::builders::utils;
namespace detail = builder::builders::detail;

TEST(HelperChecks, ArgumentCount)
{
    const OpArgs two {val("1"), val("2")};
    const OpArgs three {val("1"), val("2"), val("3")};
    // With one number the count must match exactly. With two numbers they are the smallest and
    // largest count, both allowed.
    EXPECT_NO_THROW(utils::assertSize(two, 2));
    EXPECT_THAT([&] { utils::assertSize(three, 2); }, throwsMessage("Expected 2 arguments, got 3"));
    EXPECT_NO_THROW(utils::assertSize({}, 0));
    EXPECT_THAT([&] { utils::assertSize(two, 0); }, throwsMessage("Expected 0 arguments, got 2"));
    EXPECT_THAT([&] { utils::assertSize({}, 1, 2); }, throwsMessage("Expected between 1 and 2 arguments, got 0"));
    EXPECT_THAT([&] { utils::assertSize(three, 1, 2); }, throwsMessage("Expected between 1 and 2 arguments, got 3"));
    EXPECT_NO_THROW(utils::assertSize(two, 1, 2));
}

TEST(HelperChecks, ArgumentKinds)
{
    const OpArgs args {ref("a"), val("1"), ref("b"), text("c")};
    // The positions are checked in the order given, and the first wrong one is named. Arguments 2
    // and 4 are both values here: the order 0, 1, 2, 3 reports argument 2, while 0, 2, 3, 1
    // reports argument 4.
    EXPECT_THAT([&] { utils::assertRef(args, 0, 1, 2, 3); }, throwsMessage("Expected argument 2 to be a reference"));
    EXPECT_THAT([&] { utils::assertRef(args, 0, 2, 3, 1); }, throwsMessage("Expected argument 4 to be a reference"));
    // Without positions every argument has to be a reference.
    EXPECT_THAT([&] { utils::assertRef(args); }, throwsMessage("Expected argument 2 to be a reference"));
    EXPECT_NO_THROW(utils::assertRef(OpArgs {ref("a"), ref("b")}));
    EXPECT_THAT([&] { utils::assertValue(args, 2); }, throwsMessage("Expected argument 3 to be a value"));
    EXPECT_NO_THROW(utils::assertValue(args, 3));
}

TEST(HelperChecks, DeepFlag)
{
    // The second parameter is the flag's index, which may lie just past the end of the arguments.
    // A missing flag means a shallow merge and is no error.
    EXPECT_FALSE(detail::parseDeepFlag(OpArgs {ref("a")}, 1));
    EXPECT_TRUE(detail::parseDeepFlag(OpArgs {ref("a"), text("deep")}, 1));
    EXPECT_TRUE(detail::parseDeepFlag(OpArgs {ref("a"), val(R"("deep")")}, 1));
    EXPECT_THAT(
        [] {
            // A wrong spelling is refused and not taken as false, since a typing error would
            // otherwise turn a deep merge into a shallow one. A reference is refused too: the flag
            // must be known at build time.
            detail::parseDeepFlag(OpArgs {ref("a"), text("DEEP")}, 1);
        },
        throwsMessage(R"(Expected the literal 'deep' as parameter 2 but got "DEEP")"));
    EXPECT_THAT(
        [] {
            detail::parseDeepFlag(OpArgs {ref("a"), ref("deep")}, 1);
        },
        throwsMessage("Expected argument 2 to be a value"));
}

TEST(HelperChecks, Sha1Hex)
{
    EXPECT_EQ(utils::sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(utils::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The length is passed because the text starts with a zero byte, where a plain C string would
    // end. SHA-1 gives 20 bytes, two hex digits each, so 40 characters whatever the input.
    EXPECT_EQ(utils::sha1Hex(std::string("\0\xff", 2)).size(), 40U);
}

TEST(HelperChecks, MergeDeepOrShallow)
{
    const json::Json source(R"({"a": {"x": 1}, "l": [2, 3]})");
    json::Json shallow(R"({"t": {"a": {"y": 2}, "l": [1, 2]}})");
    // A shallow merge replaces whole values under the same key: the object a loses y, and the list
    // becomes [2, 3].
    detail::mergeWithDeepFlag(shallow, "/t", source, false);
    EXPECT_EQ(shallow.str(), compact(R"({"t": {"a": {"x": 1}, "l": [2, 3]}})"));

    json::Json deep(R"({"t": {"a": {"y": 2}, "l": [1, 2]}})");
    // A deep merge goes into objects and joins arrays without repeating equal elements: a keeps y
    // and gains x, and [1, 2] with [2, 3] gives [1, 2, 3].
    detail::mergeWithDeepFlag(deep, "/t", source, true);
    EXPECT_EQ(deep.str(), compact(R"({"t": {"a": {"y": 2, "x": 1}, "l": [1, 2, 3]}})"));

    json::Json mismatch(R"({"t": {"a": "text"}})");
    // A text cannot be merged deeply with an object, so the call throws. The next check matters as
    // much: the target must be left as it was.
    EXPECT_THROW(detail::mergeWithDeepFlag(mismatch, "/t", json::Json(R"({"a": {"x": 1}})"), true), std::runtime_error);
    EXPECT_EQ(mismatch.str(), compact(R"({"t": {"a": "text"}})"));
}

TEST(HelperChecks, SchemaTypeTokenAndPermission)
{
    HelperFixture fixture;
    // An unknown field gives an empty result and not an exception, so the token must be tested
    // before it is used, as the assertion below does.
    const auto token = detail::schemaTypeToken(fixture.ctx->validator(), "num");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->type(), schemf::Type::LONG);
    EXPECT_FALSE(detail::schemaTypeToken(fixture.ctx->validator(), "unknown.field"));

    // Under the fixture's own asset name this field is not refused. The name is changed next on
    // the same context, so the order of these lines decides what is tested.
    EXPECT_NO_THROW(detail::assertTargetAllowed(*fixture.ctx, "anything"));
    fixture.ctx->context().assetName = "output/out/0";
    EXPECT_NO_THROW(detail::assertTargetAllowed(*fixture.ctx, "allowed.x"));
    EXPECT_THAT([&] { detail::assertTargetAllowed(*fixture.ctx, "other"); },
                throwsMessage("Field 'other' is not allowed"));
}
