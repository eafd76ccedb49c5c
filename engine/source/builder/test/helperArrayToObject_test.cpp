// Tests of array_to_object and array_to_object_changes.
#include <gtest/gtest.h>

#include "builders/helpers/arrayToObject.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

TEST(ArrayToObjectHelper, KeysEachElement)
{
    // Most elements here are meant to be dropped: one is not an object, and others have an empty,
    // numeric or missing key, or no value. An unusable element is skipped without failing the
    // call.
    const auto event = R"({"l": [{"id": "A-1", "v": 1}, {"id": "a_1", "v": 2}, 5, {"id": ""}, {"id": 3, "v": 1},
                                 {"v": 1}, {"id": "nov"}, {"id": "!!", "v": 1}, {"id": "User Name", "v": {"x": 1}}]})";
    // Keys are normalised unless raw_keys is given: "User Name" becomes user_name and "a.b"
    // becomes a_b. Both "A-1" and "a_1" become a_1, and the later element wins, so the value is 2
    // and not 1. The value path "." takes the whole element. With raw_keys, "a.b" and "x/y" stay
    // single keys and do not open a nested path. A result without entries is a failure, and an
    // object in place of the array is reported as a reference not found.
    runCases(
        opBuilderHelperArrayObjToMapkv,
        {
            {{ref("l"), text("id"), text("v")}, event, true, R"({"a_1": 2, "user_name": {"x": 1}})", "[op] -> Success"},
            {{ref("l"), text("k.id"), text(".")},
             R"({"l": [{"k": {"id": "a.b"}}]})",
             true,
             R"({"a_b": {"k": {"id": "a.b"}}})",
             "[op] -> Success"},
            {{ref("l"), text("id"), text("v"), text("raw_keys")},
             R"({"l": [{"id": "a.b", "v": 1}, {"id": "x/y", "v": 2}]})",
             true,
             R"({"a.b": 1, "x/y": 2})",
             "[op] -> Success"},
            {{ref("l"), text("id"), text("v")},
             R"({"l": [{"id": ""}, 1]})",
             false,
             "null",
             "[op] -> Failure: Result map is empty"},
            {{ref("l"), text("id"), text("v")},
             R"({"l": {}})",
             false,
             "null",
             "[op] -> Failure: Parameter 'l' reference not found"},
        });
}

TEST(ArrayToObjectHelper, ChangesKeepNewAndOld)
{
    // The old value is kept only when it says something: a blank text or a missing field leaves it
    // out, while the number 0 stays. An element without an old value still gets its entry, with
    // the new value alone.
    runCases(opBuilderHelperArrayExtractKeyObj,
             {
                 {{ref("l"), text("name"), text("after"), text("before")},
                  R"({"l": [{"name": "x", "after": 2, "before": 1}, {"name": "y", "after": 3, "before": "  "},
                             {"name": "z", "after": 4, "before": 0}, {"name": "w", "after": 5}]})",
                  true,
                  R"({"x": {"after": 2, "before": 1}, "y": {"after": 3}, "z": {"after": 4, "before": 0},
                      "w": {"after": 5}})",
                  "[op] -> Success"},
             });
}

TEST(ArrayToObjectHelper, Refusals)
{
    // The flag is the only optional argument: the array, the key path and the value path are
    // required.
    expectRefusal(opBuilderHelperArrayObjToMapkv, {ref("l"), text("id")}, "Expected between 3 and 4 arguments, got 2");
    // Key and value paths are dot paths inside an element. The pointer form is refused at build
    // time, so it cannot quietly match nothing in each event.
    expectRefusal(opBuilderHelperArrayObjToMapkv,
                  {ref("l"), text("/id"), text("v")},
                  "Key path must be a dot path: a JSON pointer starting with '/' is not accepted");
    // The empty path is refused, so the whole element has to be asked for with ".".
    expectRefusal(
        opBuilderHelperArrayObjToMapkv, {ref("l"), text("id"), val(R"("")")}, "Value path cannot be an empty string");
    expectRefusal(opBuilderHelperArrayObjToMapkv,
                  {ref("l"), val("1"), text("v")},
                  "Expected 'string' parameter but got type 'number'");
    // The flag must match exactly. Another spelling is refused instead of being read as the flag
    // left out, which would change the keys without notice.
    expectRefusal(opBuilderHelperArrayObjToMapkv,
                  {ref("l"), text("id"), text("v"), text("RAW_KEYS")},
                  R"(Expected the literal 'raw_keys' as parameter 4 but got "RAW_KEYS")");
    // When the schema knows the referenced field, it must be able to hold objects, so a keyword
    // field is refused before events arrive.
    expectRefusal(opBuilderHelperArrayObjToMapkv,
                  {ref("str"), text("id"), text("v")},
                  "Expected array of 'object' but got array of 'string'");
    expectRefusal(opBuilderHelperArrayExtractKeyObj,
                  {ref("l"), text("id"), text("n"), text("/o")},
                  "Old value path must be a dot path: a JSON pointer starting with '/' is not accepted");
    // The extra path for old values moves the flag one place on: it is argument 5 here, but
    // argument 4 in the other helper.
    expectRefusal(opBuilderHelperArrayExtractKeyObj,
                  {ref("l"), text("id"), text("n"), text("o"), text("x")},
                  R"(Expected the literal 'raw_keys' as parameter 5 but got "x")");
}
