// Tests of the document's typed reads and writes: number flags, kinds, emptiness, sizes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <base/json.hpp>

using json::Json;

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// One number literal and what every number test and read makes of it.
struct NumberCase
{
    // The number as JSON text. The test puts it inside a one-element array and parses it, so the
    // parser, not a setter, decides how the number is stored.
    std::string literal;
    // Several flags can hold for one literal: 5 passes the int, int64 and uint64 tests at once,
    // while -1 fails only the unsigned one among these three.
    bool isInt;
    bool isInt64;
    bool isUint64;
    // Holds for a literal with a fraction or exponent, and for an integer too large for 64 bits.
    // Integers that fit are not doubles here, even though they could be converted.
    bool isDouble;
    // Narrower than isDouble: the value must also lie within float's range, so 3.4028234e38 passes
    // and 3.5e38 does not.
    bool isFloat;
    // An empty optional in this and the following fields means that the read must return nothing,
    // not zero or a clipped value.
    std::optional<int> asInt;
    std::optional<int64_t> asInt64;
    std::optional<uint64_t> asUint64;
    std::optional<double> asDouble;
    // Unlike asDouble, this read also converts integers: 5 gives 5.0. Unsigned values above the
    // int64 maximum still give nothing, as the 9223372036854775808 row shows.
    std::optional<double> asNumber;
};

class JsonNumberTest : public ::testing::TestWithParam<NumberCase>
{
};

// Runs once per row and checks the tests and the reads on the same element, so a flag and its
// getter cannot drift apart. Two optionals are equal only if both are empty or both hold equal
// values, which makes an empty expectation prove a refused read.
TEST_P(JsonNumberTest, FlagsDecideTestsAndReads)
{
    const auto& c = GetParam();
    const Json doc("[" + c.literal + "]");
    const std::string path = "/0";
    EXPECT_TRUE(doc.isNumber(path));
    EXPECT_EQ(doc.isInt(path), c.isInt);
    EXPECT_EQ(doc.isInt64(path), c.isInt64);
    EXPECT_EQ(doc.isUint64(path), c.isUint64);
    EXPECT_EQ(doc.isDouble(path), c.isDouble);
    EXPECT_EQ(doc.isFloat(path), c.isFloat);
    EXPECT_EQ(doc.getInt(path), c.asInt);
    EXPECT_EQ(doc.get<int64_t>(path), c.asInt64);
    EXPECT_EQ(doc.getInt64(path), c.asInt64);
    EXPECT_EQ(doc.get<uint64_t>(path), c.asUint64);
    EXPECT_EQ(doc.getDouble(path), c.asDouble);
    EXPECT_EQ(doc.getNumberAsDouble(path), c.asNumber);
    // Only the presence of a float is compared, not its value: the read must succeed exactly when
    // isFloat does.
    EXPECT_EQ(doc.get<float>(path).has_value(), c.isFloat);
    EXPECT_EQ(doc.type(path), Json::Type::Number);
    EXPECT_EQ(doc.typeName(path), "number");
}

// Taken from the limits because C++ has no negative literals: -9223372036854775808 is a minus
// applied to a number that does not fit int64_t.
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// Rows sit on both sides of each limit. 2147483647 is an int and 2147483648 is not;
// 9223372036854775808 loses the int64 flag; 18446744073709551616 no longer fits 64 bits and
// becomes a double. 2.0 stays a double although its value is whole.
INSTANTIATE_TEST_SUITE_P(
    Json,
    JsonNumberTest,
    ::testing::Values(
        NumberCase {"5", true, true, true, false, false, 5, 5, 5U, {}, 5.0},
        NumberCase {"0", true, true, true, false, false, 0, 0, 0U, {}, 0.0},
        NumberCase {"-1", true, true, false, false, false, -1, -1, {}, {}, -1.0},
        NumberCase {"2147483647", true, true, true, false, false, 2147483647, 2147483647, 2147483647U, {}, 2147483647.0},
        NumberCase {"2147483648", false, true, true, false, false, {}, 2147483648LL, 2147483648U, {}, 2147483648.0},
        NumberCase {"-2147483648", true, true, false, false, false, -2147483647 - 1, -2147483648LL, {}, {}, -2147483648.0},
        NumberCase {"-2147483649", false, true, false, false, false, {}, -2147483649LL, {}, {}, -2147483649.0},
        NumberCase {"3000000000", false, true, true, false, false, {}, 3000000000LL, 3000000000U, {}, 3e9},
        NumberCase {"4294967296", false, true, true, false, false, {}, 4294967296LL, 4294967296U, {}, 4294967296.0},
        NumberCase {"9223372036854775807", false, true, true, false, false, {}, I64_MAX, 9223372036854775807ULL, {},
                    9223372036854775807.0},
        NumberCase {"9223372036854775808", false, false, true, false, false, {}, {}, 9223372036854775808ULL, {}, {}},
        NumberCase {"18446744073709551615", false, false, true, false, false, {}, {}, U64_MAX, {}, {}},
        NumberCase {"-9223372036854775808", false, true, false, false, false, {}, I64_MIN, {}, {}, -9223372036854775808.0},
        NumberCase {"18446744073709551616", false, false, false, true, true, {}, {}, {}, 18446744073709551616.0,
                    18446744073709551616.0},
        NumberCase {"2.0", false, false, false, true, true, {}, {}, {}, 2.0, 2.0},
        NumberCase {"-0.0", false, false, false, true, true, {}, {}, {}, -0.0, -0.0},
        NumberCase {"3.4028234e38", false, false, false, true, true, {}, {}, {}, 3.4028234e38, 3.4028234e38},
        NumberCase {"-3.4028234e38", false, false, false, true, true, {}, {}, {}, -3.4028234e38, -3.4028234e38},
        NumberCase {"3.5e38", false, false, false, true, false, {}, {}, {}, 3.5e38, 3.5e38}));

TEST(JsonTyped, NumberWritesCarryTheirFlags)
{
    Json doc;
    // The int64_t overload: 3000000000 is above the int maximum of 2147483647 but not negative, so
    // it must pass both 64-bit tests.
    doc.setInt(int64_t {3000000000}, "/a");
    EXPECT_FALSE(doc.isInt("/a"));
    EXPECT_TRUE(doc.isInt64("/a"));
    EXPECT_TRUE(doc.isUint64("/a"));

    // This is one more than the int64 maximum, so only the unsigned test may accept it.
    doc.setUint64(9223372036854775808ULL, "/b");
    EXPECT_FALSE(doc.isInt64("/b"));
    EXPECT_TRUE(doc.isUint64("/b"));

    doc.setInt(-5, "/c");
    EXPECT_TRUE(doc.isInt("/c"));
    EXPECT_FALSE(doc.isUint64("/c"));

    doc.setDouble(2.5F, "/d");
    EXPECT_TRUE(doc.isDouble("/d"));
    EXPECT_EQ(doc.get<float>("/d"), 2.5F);
    // 0.1F widened to double differs from the double 0.1, so the expected value is the widened
    // float.
    doc.setFloat(0.1F, "/e");
    EXPECT_EQ(doc.getDouble("/e"), static_cast<double>(0.1F));

    // A setter can store NaN, which JSON text cannot express. It counts as a double but not as a
    // float.
    doc.setDouble(std::numeric_limits<double>::quiet_NaN(), "/f");
    EXPECT_TRUE(doc.isDouble("/f"));
    EXPECT_FALSE(doc.isFloat("/f"));

    doc.setDouble(1.0, "/g");
    EXPECT_TRUE(doc.isDouble("/g"));
    EXPECT_FALSE(doc.isInt("/g"));
}

TEST(JsonTyped, KindTestsAndNonNumbers)
{
    const Json doc(R"({"n":null,"t":true,"f":false,"s":"x","a":[],"o":{}})");
    EXPECT_TRUE(doc.isNull("/n"));
    EXPECT_TRUE(doc.isBool("/t"));
    EXPECT_TRUE(doc.isBool("/f"));
    EXPECT_TRUE(doc.isString("/s"));
    EXPECT_TRUE(doc.isArray("/a"));
    EXPECT_TRUE(doc.isObject("/o"));
    EXPECT_TRUE(doc.isObject());
    EXPECT_FALSE(doc.isNumber("/s"));
    // A missing path is not null: the kind tests answer false for it, whereas type and typeName
    // below throw.
    EXPECT_FALSE(doc.isNull("/missing"));
    // The read must hold the value false, which is different from the empty result the next line
    // expects for a value of another kind.
    EXPECT_EQ(doc.getBool("/f"), false);
    EXPECT_EQ(doc.getBool("/n"), std::nullopt);
    EXPECT_EQ(doc.getString("/s"), "x");
    EXPECT_EQ(doc.getString("/t"), std::nullopt);
    EXPECT_EQ(doc.getInt("/s"), std::nullopt);
    EXPECT_EQ(doc.getNumberAsDouble("/t"), std::nullopt);

    EXPECT_EQ(doc.typeName("/t"), "bool");
    EXPECT_EQ(doc.type("/f"), Json::Type::Boolean);
    EXPECT_EQ(doc.typeName("/n"), "null");
    EXPECT_EQ(doc.typeName("/o"), "object");
    EXPECT_EQ(doc.typeName("/a"), "array");
    EXPECT_EQ(doc.typeName("/s"), "string");
    EXPECT_THAT([&] { doc.type("/missing"); }, ThrowsMessage<std::runtime_error>(StrEq("Path '/missing' not found")));
    EXPECT_THAT([&] { doc.typeName("/missing"); }, ThrowsMessage<std::runtime_error>(StrEq("Path '/missing' not found")));
}

TEST(JsonTyped, IsEmpty)
{
    const Json doc(R"({"z":0,"zd":0.0,"nz":-0.0,"s":"","a":[],"o":{},"f":false,"n":null,
                       "t":true,"one":1,"sp":" ","full":[1]})");
    // Zero counts as empty in each of its forms, as do false and null, besides texts and
    // containers without content.
    for (const char* path : {"/z", "/zd", "/nz", "/s", "/a", "/o", "/f", "/n"})
    {
        EXPECT_TRUE(doc.isEmpty(path)) << path;
    }
    // A missing path is not empty either, so a false result does not show that the field exists.
    for (const char* path : {"/t", "/one", "/sp", "/full", "/missing"})
    {
        EXPECT_FALSE(doc.isEmpty(path)) << path;
    }
}

TEST(JsonTyped, Size)
{
    const Json doc(R"({"s":"é","o":{"k":1,"k":2},"a":[1,2,3],"n":1})");
    // A text's size is counted in bytes, not characters: é takes two bytes in UTF-8.
    EXPECT_EQ(doc.size("/s"), 2U);
    // Repeated names are kept and counted separately.
    EXPECT_EQ(doc.size("/o"), 2U);
    EXPECT_EQ(doc.size("/a"), 3U);
    EXPECT_THAT([&] { doc.size("/n"); }, ThrowsMessage<std::runtime_error>(StrEq("Size of field '/n' is not measurable.")));
    EXPECT_THAT([&] { doc.size("/x"); }, ThrowsMessage<std::runtime_error>(StrEq("Path '/x' not found")));
}

TEST(JsonTyped, WritesReplaceWhateverIsInTheWay)
{
    Json doc(R"({"a":5})");
    // The number 5 cannot hold a member, so it gives way to an object that can. The write of a
    // string to the same path below does the reverse.
    doc.setInt(1, "/a/b");
    EXPECT_EQ(doc.str(), R"({"a":{"b":1}})");
    doc.setString("x", "/a");
    EXPECT_EQ(doc.str(), R"({"a":"x"})");
    doc.setArray("/l");
    doc.setObject("/m");
    doc.setNull("/a");
    doc.setBool(true, "/b");
    // Overwriting a member keeps its place, so "a" stays first, while new members follow in the
    // order they were written.
    EXPECT_EQ(doc.str(), R"({"a":null,"l":[],"m":{},"b":true})");
    // A null pointer with zero length must be stored as an empty string, not as null.
    doc.setString(std::string_view(nullptr, 0), "/e");
    EXPECT_EQ(doc.getString("/e"), "");
    // The explicit length keeps the zero byte inside the text; taken as a C string it would end
    // after "a".
    doc.setString(std::string_view("a\0b", 3), "/z");
    EXPECT_EQ(doc.size("/z"), 3U);
    doc.setInt(3);
    EXPECT_EQ(doc.str(), "3");
}

TEST(JsonTyped, SetAndSetFromPathCopyDeeply)
{
    Json doc(R"({"a":{"x":[1,2]}})");
    doc.setFromPath("/b", "/a");
    // Changes the copy only: the source array must still read [1,2].
    doc.setInt(9, "/b/x/0");
    EXPECT_EQ(doc.str(), R"({"a":{"x":[1,2]},"b":{"x":[9,2]}})");

    // A source that does not exist is no error: the target is created and holds null.
    doc.setFromPath("/c", "/nothing");
    EXPECT_TRUE(doc.isNull("/c"));

    // Creating the target grows the array the source lives in.
    Json grow(R"({"l":["a source string longer than inline"]})");
    // At each pass i equals the array's current size, so the write appends one element. The array
    // may move in memory as it grows, and the source text must still be read correctly.
    for (int i = 1; i < 40; ++i)
    {
        grow.setFromPath("/l/" + std::to_string(i), "/l/0");
    }
    EXPECT_EQ(grow.getString("/l/39"), "a source string longer than inline");

    Json other(R"({"k":"v"})");
    doc.set("/d", other);
    other.setString("changed", "/k");
    EXPECT_EQ(doc.getString("/d/k"), "v");
}

TEST(JsonTyped, Comparisons)
{
    const Json doc(R"({"o":{"a":1,"b":[true]},"one":1,"f":false,"s":"","s2":"abc"})");
    // Member order does not matter in objects, but element order does in arrays, as the [1,2] and
    // [2,1] check shows.
    EXPECT_TRUE(doc.equals("/o", Json(R"({"b":[true],"a":1})")));
    EXPECT_TRUE(doc.equals("/one", Json("1.0")));
    EXPECT_FALSE(doc.equals("/f", Json("true")));
    // A missing value equals nothing, not even null; two missing paths are unequal as well.
    EXPECT_FALSE(doc.equals("/missing", Json("null")));
    EXPECT_TRUE(doc.equalsString("/s", ""));
    EXPECT_TRUE(doc.equalsString("/s2", "abc"));
    EXPECT_FALSE(doc.equalsString("/s2", "ab"));
    EXPECT_FALSE(doc.equalsString("/one", "1"));
    EXPECT_EQ(Json(R"({"a":[1,2]})"), Json(R"({"a":[1.0,2]})"));
    EXPECT_FALSE(Json("[1,2]") == Json("[2,1]"));
    EXPECT_TRUE(doc.equalsAtPaths("/one", "/one"));
    EXPECT_FALSE(doc.equalsAtPaths("/x", "/y"));
    EXPECT_FALSE(doc.equalsAtPaths("/one", "/f"));
    EXPECT_THAT([&] { doc.equalsAtPaths("a", "b"); }, ThrowsMessage<std::runtime_error>(StrEq("Invalid pointer path 'a'")));
    // "/a" is well formed but absent from the document. The second path must still be checked and
    // must throw, instead of the comparison ending early with false.
    EXPECT_THAT([&] { doc.equalsAtPaths("/a", "b"); }, ThrowsMessage<std::runtime_error>(StrEq("Invalid pointer path 'b'")));
}

TEST(JsonTyped, MalformedPathMessages)
{
    Json doc(R"({"k":1})");
    EXPECT_THAT([&] { doc.exists("a"); }, ThrowsMessage<std::runtime_error>(StrEq("Invalid pointer path 'a'")));
    // In a JSON Pointer a tilde may be followed only by 0 or 1, so "~2" is malformed even though
    // the path starts with a slash.
    EXPECT_THAT([&] { doc.getInt("/x~2"); }, ThrowsMessage<std::runtime_error>(StrEq("Invalid pointer path '/x~2'")));
    EXPECT_THAT([&] { doc.get<float>("/x~2"); }, ThrowsMessage<std::runtime_error>(StrEq("[Json::get(basePointerPath)] Invalid json path: '/x~2'")));
    EXPECT_THAT([&] { doc.get<int64_t>("x"); }, ThrowsMessage<std::runtime_error>(StrEq("[Json::get(basePointerPath)] Invalid json path: 'x'")));
    EXPECT_THAT([&] { doc.getInt64("x"); }, ThrowsMessage<std::runtime_error>(StrEq("[Json::get(basePointerPath)] Invalid json path: 'x'")));
    EXPECT_THAT([&] { doc.setUint64(1, "/x~2"); }, ThrowsMessage<std::runtime_error>(StrEq("[Json::setUint64(basePointerPath)] Invalid json path: '/x~2'")));
    // The overloads report differently: the int64_t and float ones name the method in their
    // message, while the int and double ones do not. The argument's type therefore decides which
    // text is expected.
    EXPECT_THAT([&] { doc.setInt(int64_t {1}, "x"); }, ThrowsMessage<std::runtime_error>(StrEq("[Json::setInt(basePointerPath)] Invalid json path: 'x'")));
    EXPECT_THAT([&] { doc.setInt(1, "x"); }, ThrowsMessage<std::runtime_error>(StrEq("Invalid pointer path 'x'")));
    EXPECT_THAT([&] { doc.setDouble(1.0F, "x"); }, ThrowsMessage<std::runtime_error>(StrEq("[Json::setDouble(basePointerPath)] Invalid json path: 'x'")));
    EXPECT_THAT([&] { doc.setDouble(1.0, "x"); }, ThrowsMessage<std::runtime_error>(StrEq("Invalid pointer path 'x'")));
    // Both paths are malformed and the target is the one reported, so it is checked before the
    // source.
    EXPECT_THAT([&] { doc.setFromPath("t", "s"); }, ThrowsMessage<std::runtime_error>(StrEq("Invalid pointer path 't'")));
    EXPECT_THAT([&] { doc.setFromPath("/t", "s"); }, ThrowsMessage<std::runtime_error>(StrEq("Invalid pointer path 's'")));
    // None of the refused writes may leave a trace, including the one with a valid target and a
    // malformed source.
    EXPECT_EQ(doc.str(), R"({"k":1})");
}
