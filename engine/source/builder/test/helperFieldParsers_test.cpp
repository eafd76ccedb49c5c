// Tests of the parse_ helpers: whole text or nothing, and refusals.
#include <gtest/gtest.h>

#include <hlp/parsers/between.hpp>
#include <hlp/parsers/bool.hpp>
#include <hlp/parsers/dsv.hpp>
#include <hlp/parsers/numeric.hpp>

#include "builders/helpers/fieldParsers.hpp"
#include "helperFixture.hpp"

using namespace helpertest;
using builder::builders::optransform::getParseHelperBuilder;

// Checks the operations that getParseHelperBuilder makes from a parser factory: they read a string
// field, parse it and write the result to the target. The first argument refers to the text, and
// any further ones are string options handed to the parser. The text has to be consumed
// completely, or the event stays as it was. Bad arguments, including options the parser itself
// rejects, are refused at build time.
TEST(ParseHelpers, WholeTextOrNothing)
{
    const auto parseBool = getParseHelperBuilder(hlp::parsers::getBoolParser);
    // The target may be the source itself: in the second row the string "false" is replaced by the
    // boolean.
    runCases(parseBool,
             {
                 {"b", {ref("s")}, R"({"s": "true"})", true, R"({"s": "true", "b": true})", "op -> Success"},
                 {"s", {ref("s")}, R"({"s": "false"})", true, R"({"s": false})", "op -> Success"},
                 {"b", {ref("s")}, R"({})", false, R"({})", "op -> Reference 's' doesn't exist"},
                 {"b", {ref("s")}, R"({"s": 1})", false, R"({"s": 1})", "op -> Reference 's' is not a string"},
             });
    // A trailing space is left for the end-of-input parser, which fails.
    const auto trailing = transform(parseBool, "b", {ref("s")}, R"({"s": "true "})");
    EXPECT_FALSE(trailing.success);
    EXPECT_EQ(trailing.json, compact(R"({"s": "true "})"));
    // Only the operation's prefix is fixed, which leaves the wording of the parser's error free to
    // change.
    EXPECT_EQ(trailing.trace->rfind("op -> ", 0), 0U);

    // The options name the columns in order, so "1,b" gives "x" the string "1" and "y" the string
    // "b". An unquoted text and a JSON string literal serve equally as options.
    runCases(getParseHelperBuilder(hlp::parsers::getCSVParser),
             {{"t",
               {ref("s"), text("x"), val(R"("y")")},
               R"({"s": "1,b"})",
               true,
               R"({"s": "1,b", "t": {"x": "1", "y": "b"}})",
               "op -> Success"}});
}

TEST(ParseHelpers, Refusals)
{
    const auto parseLong = getParseHelperBuilder(hlp::parsers::getNumericParser<long>);
    expectRefusal(parseLong, "t", {}, "Expected between 1 and 150 arguments, got 0");
    expectRefusal(parseLong, "t", {text("s")}, "Expected argument 1 to be a reference");
    expectRefusal(parseLong, "t", {ref("s")}, "Field 't' is not allowed in 'output'", "output/out/0");
    expectRefusal(parseLong, "t", {ref("s"), ref("o")}, "Expected argument 2 to be a value");
    // The number is stopped by the check for string options, before the parser can object to
    // having options. The next line passes that check and reaches the parser's own complaint.
    expectRefusal(parseLong, "t", {ref("s"), text("a"), val("5")}, "Got non 'string' parameter 5");
    expectRefusal(parseLong, "t", {ref("s"), text("a")}, "numeric parser doesn't accept parameters");
    expectRefusal(getParseHelperBuilder(hlp::parsers::getBetweenParser),
                  "t",
                  {ref("s"), text("[")},
                  "between parser requires exactly two parameters, start and end substrings");
    // The schema type of "num" is long, which holds a JSON number and therefore can never supply
    // text.
    expectRefusal(parseLong,
                  "t",
                  {ref("num")},
                  "Expected source reference to be of type 'string' but got 'num' which is of type 'number'");
    HelperFixture fixture;
    // A field of type ip is accepted as a source, so the check looks at the JSON type behind the
    // schema type and not for a text type by name.
    EXPECT_NO_THROW(parseLong(Reference("t"), {ref("ip")}, fixture.ctx));
}
