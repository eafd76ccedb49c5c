// Tests of the map helper: literals and fields, copies per event, tokens.
#include <gtest/gtest.h>

#include "builders/helpers/map.hpp"
#include "helperFixture.hpp"

using namespace helpertest;
namespace opmap = builder::builders::opmap;

// Builds the map operation from a literal or a field reference, runs it on a JSON event and
// compares success flag, payload and trace. The validator is called apart from any event: it turns
// the same kind of argument into a schema token. Builder and validator refuse a wrong argument
// count with the same message.
TEST(MapHelper, CopiesLiteralsAndFields)
{
    // A field holding null counts as found: "a" on {"a": null} succeeds with payload null. "a.b"
    // on {"a": 1} fails with the same payload, so the flag and trace tell the two apart.
    const struct
    {
        OpArgs args;
        const char* event;
        bool success;
        const char* payload;
        const char* trace;
    } cases[] = {
        {{val(R"({"o": [1, {"p": null}]})")}, "{}", true, R"({"o": [1, {"p": null}]})", "op -> Success"},
        {{text("abc")}, R"({"x": 1})", true, R"("abc")", "op -> Success"},
        {{ref("a.b")}, R"({"a": {"b": [1, 2]}})", true, "[1, 2]", "op -> Success"},
        {{ref("a")}, R"({"a": null})", true, "null", "op -> Success"},
        {{ref("a.b")}, R"({"a": 1})", false, "null", "op -> Reference 'a.b' not found"},
    };
    for (const auto& c : cases)
    {
        expectOutcome(map(opmap::mapBuilder, c.args, c.event), c.success, c.payload, c.trace);
    }
}

TEST(MapHelper, LiteralIsCopiedForEveryEvent)
{
    HelperFixture fixture;
    const auto op = opmap::mapBuilder({val(R"({"k": [1]})")}, fixture.ctx);
    auto first = op(std::make_shared<const json::Json>("{}")).popPayload();
    // Turns the first result into {"k":[1,2]}. If the operation handed out its own stored literal,
    // the second run would show the added 2.
    first.appendJson(json::Json("2"), "/k");
    EXPECT_EQ(op(std::make_shared<const json::Json>("{}")).payload().str(), R"({"k":[1]})");
}

TEST(MapHelper, TokenFollowsTheArgument)
{
    HelperFixture fixture;
    const auto& schema = fixture.ctx->validator();
    const auto validator = opmap::mapValidator();

    const auto literal = validator({text("abc")}, schema);
    // The assertion ends the test on a null or different token, before the static cast below
    // relies on its type.
    ASSERT_TRUE(literal && literal->isValue());
    EXPECT_EQ(std::static_pointer_cast<schemf::ValueToken>(literal)->value().str(), R"("abc")");

    const auto known = validator({ref("num")}, schema);
    ASSERT_TRUE(known && known->isSType());
    EXPECT_EQ(std::static_pointer_cast<schemf::STypeToken>(known)->type(), schemf::Type::LONG);

    EXPECT_FALSE(validator({ref("not.in.schema")}, schema));
}

TEST(MapHelper, ArgumentCount)
{
    HelperFixture fixture;
    const auto validator = opmap::mapValidator();
    for (const auto& args : {OpArgs {}, OpArgs {ref("a"), val("1")}})
    {
        const auto message = "Expected 1 arguments, got " + std::to_string(args.size());
        EXPECT_THAT([&] { opmap::mapBuilder(args, fixture.ctx); }, throwsMessage(message));
        EXPECT_THAT([&] { validator(args, fixture.ctx->validator()); }, throwsMessage(message));
    }
}
