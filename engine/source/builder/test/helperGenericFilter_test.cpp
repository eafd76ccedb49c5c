// Tests of filter(), exists() and not_exists().
#include <gtest/gtest.h>

#include "builders/helpers/genericFilter.hpp"
#include "filterFixture.hpp"

using namespace filtertest;

// Checks the equality filter and the two existence tests, which judge a target field and report
// success or failure with a trace. Most tests give one call a list of events, each with its
// expected result and trace. A filter compares the target with a literal or with another field of
// the same event, and a missing field has its own trace, apart from a value that differs. Wrong
// arguments are rejected while the filter is built, partly by a token function that is also called
// directly here.
TEST(GenericFilter, LiteralValues)
{
    const char* notFound = "{} -> Target field '_t' not found";
    const char* mismatch = "{} -> Value missmatch for reference '_t'";
    // Numbers compare by value, so 1.0 equals 1, but no type is converted: the string "1" and the
    // boolean true are mismatches.
    runCases("_t", "filter", {val("1")},
             {
                 {R"({"_t": 1})", true, "{} -> Success"},
                 {R"({"_t": 1.0})", true, "{} -> Success"},
                 {R"({"_t": "1"})", false, mismatch},
                 {R"({"_t": true})", false, mismatch},
                 {R"({})", false, notFound},
             });
    // The order of object members does not matter, while the order of array elements does. The
    // match has to be complete, so a target lacking "b" fails.
    runCases("_t", "filter", {val(R"({"a": 1, "b": [1, 2]})")},
             {
                 {R"({"_t": {"b": [1, 2], "a": 1}})", true, "{} -> Success"},
                 {R"({"_t": {"b": [2, 1], "a": 1}})", false, mismatch},
                 {R"({"_t": {"a": 1}})", false, mismatch},
             });
    // A plain text stands for a string: never a number.
    runCases("_t", "filter", {text("1")},
             {
                 {R"({"_t": "1"})", true, "{} -> Success"},
                 {R"({"_t": 1})", false, mismatch},
                 {R"({"_t": "1 "})", false, mismatch},
                 {R"({"_t": null})", false, mismatch},
                 {R"({"a": "1"})", false, notFound},
             });
    // A null target is present and equals a null literal. Against the text "1" above it is
    // likewise a mismatch and not a missing field.
    runCases("_t", "filter", {val("null")}, {{R"({"_t": null})", true, "{} -> Success"}});
}

TEST(GenericFilter, References)
{
    // Comparing by value reaches into nested data, so the 1 inside the target's array matches 1.0
    // in the referenced one.
    runCases("_t", "filter", {ref("_r.x")},
             {
                 {R"({"_t": [1, {"a": 2}], "_r": {"x": [1.0, {"a": 2}]}})", true, "{} -> Success"},
                 {R"({"_t": 1, "_r": {"x": 2}})", false,
                  "{} -> Value missmatch for reference '_r.x' and target field '_t'"},
                 {R"({"_t": 1})", false, "{} -> Reference '_r.x' not found"},
                 // The target is looked at first.
                 {R"({})", false, "{} -> Target field '_t' not found"},
             });
}

TEST(GenericFilter, ArgumentCountAndToken)
{
    // The token function runs before the builder: its count error is not wrapped.
    for (const auto& [args, message] : {std::pair {OpArgs {}, "Expected 1 arguments, got 0"},
                                        std::pair {OpArgs {val("1"), val("2")}, "Expected 1 arguments, got 2"}})
    {
        // The init-capture is needed because C++17 does not let a lambda capture a structured
        // binding directly.
        EXPECT_THAT([&args = args] { buildFilter("_t", "filter", args, true); }, throwsMessage(message));
    }
    // A literal the target's schema type refuses, through the token.
    EXPECT_THROW(buildFilter("num", "filter", {text("abc")}, true), std::runtime_error);
    // The same field accepts a number, which shows that the refusal just before is due to the
    // value and not to the field.
    EXPECT_NO_THROW(buildFilter("num", "filter", {val("5")}, true));

    const auto token = opfilter::filterValidator();
    const auto schema = helperSchema();
    // A reference the schema does not know gives a null token instead of an error, so custom
    // fields can still be compared.
    EXPECT_EQ(token({ref("_unknown")}, *schema), nullptr);
    // For a known reference the token carries the field's type, and for a literal it carries the
    // value itself. The casts tell the two kinds apart.
    const auto keyword = std::dynamic_pointer_cast<schemf::STypeToken>(token({ref("str")}, *schema));
    ASSERT_NE(keyword, nullptr);
    EXPECT_EQ(keyword->type(), schemf::Type::KEYWORD);
    const auto literal = std::dynamic_pointer_cast<schemf::ValueToken>(token({text("abc")}, *schema));
    ASSERT_NE(literal, nullptr);
    // The value is written out as JSON, hence the quotes around the plain text.
    EXPECT_EQ(literal->value().str(), R"("abc")");
}

TEST(GenericFilter, Existence)
{
    // Existence is about the member, not its content, so null and an empty object both count. A
    // parent that is a number has no members and gives a plain failure.
    runCases("_t.a", "exists", {},
             {
                 {R"({"_t": {"a": null}})", true, "{} -> Success"},
                 {R"({"_t": {"a": {}}})", true, "{} -> Success"},
                 {R"({"_t": {}})", false, "{} -> Failure"},
                 {R"({"_t": 5})", false, "{} -> Failure"},
             });
    // A missing parent satisfies this test just as a missing member does, whereas a null value
    // does not.
    runCases("_t.a", "not_exists", {},
             {
                 {R"({"_t": {}})", true, "{} -> Success"},
                 {R"({})", true, "{} -> Success"},
                 {R"({"_t": {"a": null}})", false, "{} -> Failure"},
             });
    expectBuildError("_t", "exists", {val("1")}, "Expected 0 arguments, got 1");
    expectBuildError("_t", "not_exists", {ref("x")}, "Expected 0 arguments, got 1");
}
