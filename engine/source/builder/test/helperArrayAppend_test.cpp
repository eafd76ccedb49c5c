// Tests of the array_append helpers: order, unique, schema and permission checks.
#include <gtest/gtest.h>

#include "builders/helpers/arrayAppend.hpp"
#include "helperFixture.hpp"

using namespace helpertest;
using builder::builders::optransform::getArrayAppendBuilder;

namespace
{
// One text stands for two outcomes that a caller cannot tell apart: no reference was found, or
// unique mode dropped each element as already present.
constexpr const char* NOTHING = "op -> Failure: None of the references were found or all the elements already existed";
} // namespace

TEST(ArrayAppendHelpers, AppendInArgumentOrder)
{
    // Both flags are off, so equal elements are kept and a missing reference fails the whole call.
    // With a = 1 and [0], the arguments a, 2, a give [0, 1, 2, 1]. The element type comes from the
    // array already there, or from the first argument when there is none: 3 followed by "s"
    // expects a number. A failed case expects the event back as it was, so nothing may be appended
    // before the checks are through.
    runCases(getArrayAppendBuilder(false, false),
             {
                 {"_t", {val("5")}, R"({})", true, R"({"_t": [5]})", "op -> Success"},
                 {"_t",
                  {ref("a"), val("2"), ref("a")},
                  R"({"a": 1, "_t": [0]})",
                  true,
                  R"({"a": 1, "_t": [0, 1, 2, 1]})",
                  "op -> Success"},
                 {"_t", {text("x")}, R"({"_t": ["w"]})", true, R"({"_t": ["w", "x"]})", "op -> Success"},
                 {"_t", {val("1")}, R"({"_t": "s"})", false, R"({"_t": "s"})", "op -> Target field '_t' is not an array"},
                 {"_t", {ref("a"), ref("m")}, R"({"a": 1})", false, R"({"a": 1})", "op -> Failure: 'm' not found"},
                 {"_t",
                  {val("3")},
                  R"({"_t": ["s"]})",
                  false,
                  R"({"_t": ["s"]})",
                  "op -> Failure: Expected 'string' value but got value of type 'number'"},
                 {"_t",
                  {val("3"), text("s")},
                  R"({})",
                  false,
                  R"({})",
                  "op -> Failure: Expected 'number' value but got value of type 'string'"},
                 {"_t",
                  {ref("a")},
                  R"({"a": "s", "_t": [true]})",
                  false,
                  R"({"a": "s", "_t": [true]})",
                  "op -> Failure: Expected 'boolean' reference but got reference of type 'string'"},
             });
    // The second flag makes missing references be skipped. The call still fails when nothing is
    // left to append, and then no empty array is created in the event.
    runCases(getArrayAppendBuilder(false, true),
             {
                 {"_t", {ref("m"), ref("n")}, R"({})", false, R"({})", NOTHING},
                 {"_t", {ref("m"), ref("a")}, R"({"a": 1})", true, R"({"a": 1, "_t": [1]})", "op -> Success"},
             });
}

TEST(ArrayAppendHelpers, UniqueSkipsEqualElements)
{
    // The first flag turns on unique mode. Equality goes by value, so 1.0 matches 1 and objects
    // match whatever the order of their keys. Elements added by the same call count too: 7 and 7
    // on an empty event leave [7].
    runCases(getArrayAppendBuilder(true, false),
             {
                 {"_t", {val("2")}, R"({"_t": [1, 2]})", false, R"({"_t": [1, 2]})", NOTHING},
                 {"_t", {val("1.0")}, R"({"_t": [1, 2]})", false, R"({"_t": [1, 2]})", NOTHING},
                 {"_t",
                  {val(R"({"b": 1, "a": 2})")},
                  R"({"_t": [{"a": 2, "b": 1}]})",
                  false,
                  R"({"_t": [{"a": 2, "b": 1}]})",
                  NOTHING},
                 {"_t", {val("7"), val("7")}, R"({})", true, R"({"_t": [7]})", "op -> Success"},
             });
}

TEST(ArrayAppendHelpers, SchemaAndPermissionChecks)
{
    const auto append = getArrayAppendBuilder(false, false);
    // The schema gives str a string type, so a literal number is refused at build time, before the
    // array's contents are known.
    expectRefusal(append, "str", {val("3")}, "Expected 'string' value but got value of type 'number'");
    // The last argument is the asset name the operation is built under. Permission depends on it,
    // so this refusal needs an output asset.
    expectRefusal(append, "t", {val("1")}, "Field 't' is not allowed in 'output'", "output/out/0");
    expectRefusal(append, "_t", {}, "Expected between 1 and 150 arguments, got 0");
    expectRefusal(append, "_t", OpArgs(151, val("1")), "Expected between 1 and 150 arguments, got 151");
    // The upper limit is inclusive: 150 arguments build, 151 do not.
    EXPECT_NO_THROW(append(Reference("_t"), OpArgs(150, val("1")), HelperFixture().ctx));
    // A numeric field into a keyword array is refused per event.
    runCases(append,
             {{"str",
               {ref("num")},
               R"({"num": 3})",
               false,
               R"({"num": 3})",
               "op -> Failure: Expected 'string' reference but got reference of type 'number'"}});
}
