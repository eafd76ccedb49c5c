// Tests of the operation builders' argument reader: rules, texts and the target checks.
#include <gtest/gtest.h>

#include "builders/helpers/argReader.hpp"
#include "helperFixture.hpp"

using namespace helpertest;
namespace detail = builder::builders::detail;

namespace
{
// The JSON type is left as nullopt, so this rule goes by the schema types alone. The placeholders
// in its text are filled on refusal: the field str gives "keyword/string at 'str'".
constexpr detail::FieldRule NUMERIC {detail::kinds({schemf::Type::LONG, schemf::Type::INTEGER}),
                                     std::nullopt,
                                     "{kind}/{json} at '{path}'"};
// With 0 as the set of schema types, only the JSON type decides. The field ip therefore passes
// although its schema type is not a text type, while obj is refused.
constexpr detail::FieldRule STRING {0, json::Json::Type::String, "'{path}' holds {json} ({kind})"};
// The first member is the rule for literals, which readLiteral also takes alone as OBJECT.literal.
// The second is left empty, so a field is accepted without a type check of its own.
constexpr detail::ArgRule OBJECT {{json::Json::Type::Object, "got {type}: {value}"}, {}};
} // namespace

TEST(ArgReader, FieldRulesGoBySchemaTypeOrJsonType)
{
    const auto schema = helperSchema();
    EXPECT_NO_THROW(detail::checkField(*schema, Reference("num"), NUMERIC));
    EXPECT_THAT([&] { detail::checkField(*schema, Reference("str"), NUMERIC); },
                throwsMessage("keyword/string at 'str'"));
    // A number in JSON terms is not enough: the rule lists LONG and INTEGER, so a byte field is
    // refused.
    EXPECT_THAT([&] { detail::checkField(*schema, Reference("byte"), NUMERIC); },
                throwsMessage("byte/number at 'byte'"));
    EXPECT_NO_THROW(detail::checkField(*schema, Reference("ip"), STRING));
    EXPECT_THAT([&] { detail::checkField(*schema, Reference("obj"), STRING); },
                throwsMessage("'obj' holds object (object)"));
    // The schema does not know the field: nothing to refuse.
    EXPECT_NO_THROW(detail::checkField(*schema, Reference("unknown"), NUMERIC));
    EXPECT_NO_THROW(detail::checkField(*schema, Reference("unknown"), STRING));
}

TEST(ArgReader, ReadsLiteralOrFieldWithTheHelpersTexts)
{
    const auto schema = helperSchema();
    // Arguments are read by an index from 0, but refusals count from 1. Reading index 1 as a
    // literal therefore complains about argument 2.
    const OpArgs args {val(R"({"a": {"b": 1}})"), ref("obj"), val("[1]"), text("x")};
    const auto literal = detail::readArg(args, 0, *schema, OBJECT);
    // Exactly one of literal and field is set in a successful read. The assertion stops the test
    // here because the next line dereferences the literal.
    ASSERT_TRUE(literal.literal);
    EXPECT_EQ(literal.literal->str(), R"({"a":{"b":1}})");
    EXPECT_EQ(literal.field, nullptr);
    const auto field = detail::readArg(args, 1, *schema, OBJECT);
    EXPECT_FALSE(field.literal);
    ASSERT_NE(field.field, nullptr);
    EXPECT_EQ(field.field->dotPath(), "obj");
    // A literal's braces reach the text as they are, never read as a format.
    EXPECT_THAT([&] { detail::readArg(args, 2, *schema, OBJECT); }, throwsMessage("got array: [1]"));
    EXPECT_THAT([&] { detail::readLiteral(args, 1, OBJECT.literal); },
                throwsMessage("Expected argument 2 to be a value"));
    // An empty rule takes a literal of whatever JSON type, but the argument must still be a
    // literal.
    EXPECT_EQ(*detail::readLiteral(args, 3, {std::nullopt, {}}).getString(), "x");
}

TEST(ArgReader, TargetChecks)
{
    HelperFixture fixture;
    // The asset name has to be set before the checks, since it decides which fields may be
    // written. The refusal quotes 'output', the part of the name before the first slash.
    fixture.ctx->context().assetName = "output/test/0";
    EXPECT_NO_THROW(detail::checkTargetAllowed(*fixture.ctx, Reference("allowed.x"), detail::NOT_ALLOWED_IN));
    EXPECT_THAT([&] { detail::checkTargetAllowed(*fixture.ctx, Reference("str"), detail::NOT_ALLOWED_IN); },
                throwsMessage("Field 'str' is not allowed in 'output'"));

    const auto& schema = fixture.ctx->validator();
    const auto validator =
        detail::targetValidator(schema, Reference("num"), std::make_shared<schemf::BaseToken>(), "{error}");
    ASSERT_TRUE(validator);
    // The validator returns its error, so a false result means the value fits: 7 suits the field
    // num, the text "seven" does not.
    EXPECT_FALSE(validator(json::Json("7")));
    EXPECT_TRUE(validator(json::Json(R"("seven")")));
    // A temporary field has no schema type to check against, so an empty validator comes back.
    // Test the result before calling it.
    EXPECT_FALSE(detail::targetValidator(schema, Reference("_tmp"), schemf::Token {}, "{error}"));
    // A field that is neither in the schema nor temporary is refused while the validator is being
    // made, before there is a value to check.
    EXPECT_THAT([&] { detail::targetValidator(schema, Reference("unknown"), schemf::Token {}, "'{path}': {error}"); },
                throwsMessage("'unknown': Field 'unknown' is not defined in KCS schema and is not a temporary field "
                              "(root must start with '_')"));
}
