// Tests of one_of, is_key_of, has_only_keys and has_any_bit.
#include <gtest/gtest.h>

#include "filterFixture.hpp"

using namespace filtertest;

// Runs membership filters on a target field and checks the result and trace for each event. A
// list, object or mask given as a literal is checked when the filter is built, so bad ones are
// expected as build errors. A list or object given by reference is read from the event, where a
// missing or mistyped one makes the filter fail with its own trace. References to fields of known
// type can be refused at build time as well.
TEST(Membership, OneOf)
{
    // Values are compared as JSON: 1.0 matches the element 1, and an object matches by content. No
    // conversion between types takes place, so true does not match 1, and [1] is not taken as its
    // own element.
    runCases("_t", "one_of", {val(R"([1, "a", {"k": [true]}, 2])")},
             {
                 {R"({"_t": 1.0})", true, "[{}] -> Success"},
                 {R"({"_t": {"k": [true]}})", true, "[{}] -> Success"},
                 {R"({"_t": "a"})", true, "[{}] -> Success"},
                 {R"({"_t": true})", false, "[{}] -> Failure"},
                 {R"({"_t": [1]})", false, "[{}] -> Failure"},
                 {R"({})", false, "[{}] -> Failure: Target field '_t' not found"},
             });
    // Members in another order are the same object.
    runCases("_t", "one_of", {val(R"([{"a": 1, "b": 2}])")}, {{R"({"_t": {"b": 2, "a": 1}})", true, "[{}] -> Success"}});
    // The list comes from the event here. An object that holds the value 2 is still refused, since
    // its member values are not searched as elements.
    runCases("_t", "one_of", {ref("_r")},
             {
                 {R"({"_t": 2, "_r": [1, 2.0]})", true, "[{}] -> Success"},
                 {R"({"_t": 2, "_r": {"a": 2}})", false, "[{}] -> Failure: Reference is not an array"},
                 {R"({"_t": 2})", false, "[{}] -> Failure: Reference not found"},
             });
    expectBuildError("_t", "one_of", {val("5")}, "Expected 'array' type for parameter 1, got 'number'");
    expectBuildError("_t", "one_of", {text("a")}, "Expected 'array' type for parameter 1, got 'string'");
    expectBuildError("_t", "one_of", {}, "Expected 1 arguments, got 0");
}

TEST(Membership, IsKeyOf)
{
    // Keys are plain member names, not paths. "a.b" and "x/y~" match although dot, slash and tilde
    // are special in path notations, the empty name is a legal key, and "a" fails because no
    // member has exactly that name.
    runCases("_t", "is_key_of", {val(R"({"a.b": 1, "c": 2, "x/y~": 3, "": 4})")},
             {
                 {R"({"_t": "a.b"})", true, "[{}] -> Success"},
                 {R"({"_t": "x/y~"})", true, "[{}] -> Success"},
                 {R"({"_t": ""})", true, "[{}] -> Success"},
                 {R"({"_t": "a"})", false, "[{}] -> Failure: Object does not contain '_t'"},
                 {R"({"_t": 1})", false, "[{}] -> Failure: Target field '_t' is not a string"},
                 {R"({})", false, "[{}] -> Failure: Target field '_t' not found"},
             });
    // What counts is that the member exists, so a null value still succeeds. The text "0" is not
    // used as an index into an array.
    runCases("_t", "is_key_of", {ref("_r")},
             {
                 {R"({"_t": "k", "_r": {"k": null}})", true, "[{}] -> Success"},
                 {R"({"_t": "0", "_r": ["x"]})", false, "[{}] -> Failure: Reference is not an object"},
                 {R"({"_t": "k"})", false, "[{}] -> Failure: Reference not found"},
             });
    expectBuildError("_t", "is_key_of", {val("[1]")}, "Expected 'object' type for parameter 1, got 'array'");
    expectBuildError("_t", "is_key_of", {ref("str")},
                     "Expected a reference of an object but got reference 'str' which is of type 'keyword");
    EXPECT_NO_THROW(buildFilter("_t", "is_key_of", {ref("obj")}, false));
}

TEST(Membership, HasOnlyKeys)
{
    const char* missing = "[{}] -> Failure: There are keys in the target field that are missing from the list";
    // The repeated "a" in the list allows no second "a" in the event. The list acts as the set {a,
    // b}: in {"a": 1, "a": 2} the first "a" takes the entry and the second finds none left. An
    // empty object passes because it has no key to look for.
    runCases("_t", "has_only_keys", {val(R"(["a", "b", "a"])")},
             {
                 {R"({"_t": {}})", true, "[{}] -> Success"},
                 {R"({"_t": {"a": 1}})", true, "[{}] -> Success"},
                 {R"({"_t": {"b": 1, "a": 2}})", true, "[{}] -> Success"},
                 {R"({"_t": {"a": 1, "c": 2}})", false, missing},
                 // A repeated member name uses its list entry up.
                 {R"({"_t": {"a": 1, "a": 2}})", false, missing},
                 {R"({"_t": ["a"]})", false, "[{}] -> Failure: Target field '_t' not found or is not a json object"},
                 {R"({})", false, "[{}] -> Failure: Target field '_t' not found or is not a json object"},
             });
    // A list from the event is checked before it matters to the result: the target {} would pass
    // any list of strings, yet ["y", 1] fails on its second element.
    runCases("_t", "has_only_keys", {ref("_r")},
             {
                 {R"({"_t": {"x": 1, "y": 2}, "_r": ["y", "x"]})", true, "[{}] -> Success"},
                 {R"({"_t": {"x": 1, "z": 2}, "_r": ["y", "x"]})", false, missing},
                 {R"({"_t": {}, "_r": ["y", 1]})", false, "[{}] -> Failure: Element in array is not a string"},
                 {R"({"_t": {}, "_r": "x"})", false, "[{}] -> Failure: Reference not found or is not an array"},
                 {R"({"_t": {}})", false, "[{}] -> Failure: Reference not found or is not an array"},
             });
    expectBuildError("_t", "has_only_keys", {val(R"(["a", 1])")}, "{} function: expected a string array but found 1");
    expectBuildError("_t", "has_only_keys", {val(R"({"a": 1})")}, "Expected 'array' value but got 'object'");
    expectBuildError("_t", "has_only_keys", {ref("num")}, "Expected array of 'string' but got array of 'number'");
}

TEST(Membership, HasAnyBit)
{
    const char* notBits = "[{}] -> Failure: Target field '_t' is not a hexadecimal string or a non-negative integer";
    // The mask 0x10 is the single bit of value 16. 0X11 is 17, and 17 & 16 is 16, so it matches;
    // 15 is 1111 in binary and has no such bit. The string "10" is read as hexadecimal 16, since
    // decimal 10 would not match. Sixteen hexadecimal digits fill 64 bits, so the seventeen digits
    // of "1ffffffffffffffff" are refused.
    runCases("_t", "has_any_bit", {text("0x10")},
             {
                 {R"({"_t": "0X11"})", true, "[{}] -> Success"},
                 {R"({"_t": 16})", true, "[{}] -> Success"},
                 // Hexadecimal without its prefix.
                 {R"({"_t": "10"})", true, "[{}] -> Success"},
                 {R"({"_t": "ffffffffffffffff"})", true, "[{}] -> Success"},
                 {R"({"_t": 15})", false, "[{}] -> Failure: No bit of the mask is set"},
                 {R"({"_t": -1})", false, notBits},
                 {R"({"_t": 3.0})", false, notBits},
                 {R"({"_t": "0x"})", false, notBits},
                 {R"({"_t": "1ffffffffffffffff"})", false, notBits},
                 {R"({"_t": " 10"})", false, notBits},
                 {R"({"_t": true})", false, notBits},
                 {R"({})", false, "[{}] -> Failure: Target field '_t' not found"},
             });
    // This is 2^64 - 1, the largest unsigned 64-bit value; it has each bit set and would not fit a
    // signed 64-bit integer.
    runCases("_t", "has_any_bit", {val("18446744073709551615")}, {{R"({"_t": 1})", true, "[{}] -> Success"}});
    // The masks are JSON texts, so the inner quotes separate strings from numbers.
    // "12345678901234567" has seventeen hexadecimal digits, one more than 64 bits can hold.
    for (const auto* mask : {R"("12345678901234567")", "-1", "1.0", R"("0x")", R"("g")"})
    {
        const auto args = OpArgs {val(mask)};
        // The doubled braces leave a plain {} at the start, as in the other expected messages, and
        // the mask alone is filled in here. Passing it through Json prints it as JSON text, quotes
        // included.
        expectBuildError("_t", "has_any_bit", args,
                         fmt::format("{{}} function: Mask '{}' is not a valid hexadecimal string or non-negative "
                                     "integer (up to 64 bits)",
                                     json::Json(mask).str()));
    }
    // A zero mask shares no bit with any value, so the filter could not succeed; it is refused in
    // both spellings.
    expectBuildError("_t", "has_any_bit", {text("0x0")}, "{} function: Mask cannot be 0");
    expectBuildError("_t", "has_any_bit", {val("0")}, "{} function: Mask cannot be 0");
    // Unlike the list and object arguments above, the mask has to be a literal.
    expectBuildError("_t", "has_any_bit", {ref("_m")}, "Expected argument 1 to be a value");
}
