// Tests of the document's parse: library messages, the nesting limit, byte order marks
// and NUL bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <base/json.hpp>
#include <base/jsonDepthLimit.hpp>

using json::Json;

namespace
{
// Parses the length-delimited form and returns the error's text, or "parsed" when the document was
// accepted.
std::string parseError(std::string_view text)
{
    try
    {
        Json doc(text);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "parsed";
}

// The same for the NUL-terminated form, which takes another constructor. A text with a NUL inside
// would be cut there by c_str().
std::string parseErrorNulTerminated(const std::string& text)
{
    try
    {
        Json doc(text.c_str());
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "parsed";
}

std::string nested(size_t depth)
{
    // nested(2) is "[[]]": the depth is the number of containers open at once.
    return std::string(depth, '[') + std::string(depth, ']');
}
} // namespace

struct ParseErrorCase
{
    std::string text;
    // The part of the message after the common prefix, which the test puts in front.
    std::string reason;
};

class JsonParseErrorTest : public ::testing::TestWithParam<ParseErrorCase>
{
};

TEST_P(JsonParseErrorTest, ReportsTheLibraryMessage)
{
    const auto expected = "JSON document could not be parsed: " + GetParam().reason;
    // Both constructors have to give the same text for the same input, so one expected message
    // serves both.
    EXPECT_EQ(parseError(GetParam().text), expected);
    EXPECT_EQ(parseErrorNulTerminated(GetParam().text), expected) << "NUL-terminated form";
}

// Some reasons follow from where the reader stops: "01" is read as the number 0 with a 1 after the
// root, and the comment and the single quote are refused as values because no extensions to JSON
// are on.
INSTANTIATE_TEST_SUITE_P(
    Json,
    JsonParseErrorTest,
    ::testing::Values(ParseErrorCase {"", "The document is empty."},
                      ParseErrorCase {" \t\r\n", "The document is empty."},
                      ParseErrorCase {"{}x", "The document root must not be followed by other values."},
                      ParseErrorCase {"[1,]", "Invalid value."},
                      ParseErrorCase {R"({"a":1,})", "Missing a name for object member."},
                      ParseErrorCase {"NaN", "Invalid value."},
                      ParseErrorCase {"// c\n{}", "Invalid value."},
                      ParseErrorCase {"'a'", "Invalid value."},
                      ParseErrorCase {"+1", "Invalid value."},
                      ParseErrorCase {"01", "The document root must not be followed by other values."},
                      ParseErrorCase {R"({"a" 1})", "Missing a colon after a name of object member."},
                      ParseErrorCase {R"({"a":1 "b":2})", "Missing a comma or '}' after an object member."},
                      ParseErrorCase {"[1 2]", "Missing a comma or ']' after an array element."},
                      ParseErrorCase {R"("\u12G4")", "Incorrect hex digit after \\u escape in string."},
                      ParseErrorCase {R"("\uD800x")", "The surrogate pair in string is invalid."},
                      ParseErrorCase {R"("\uDC00")", "The surrogate pair in string is invalid."},
                      ParseErrorCase {R"({"\uD83D\uDE00":1,"k":"\uDFFF"})", "The surrogate pair in string is invalid."},
                      ParseErrorCase {R"("\q")", "Invalid escape character in string."},
                      ParseErrorCase {R"("abc)", "Missing a closing quotation mark in string."},
                      ParseErrorCase {"\"a\tb\"", "Invalid encoding in string."},
                      ParseErrorCase {"1e400", "Number too big to be stored in double."},
                      ParseErrorCase {"1.", "Miss fraction part in number."},
                      ParseErrorCase {"1e", "Miss exponent in number."},
                      ParseErrorCase {nested(257), "nesting depth exceeds the limit (256)"}));

// Numbers read as text pass the limit to the handler as they stand.
TEST(JsonParse, DepthLimitHandsOnNumbersReadAsText)
{
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    // The text nests exactly two arrays, the limit set here, so the handler must let it through
    // unchanged.
    json::DepthLimitHandler<rapidjson::Writer<rapidjson::StringBuffer>> limited(writer, 2);
    rapidjson::Reader reader;
    rapidjson::StringStream text("[12.50,[3e2]]");
    // With this flag the reader hands numbers over through RawNumber with their spelling kept, so
    // 12.50 keeps its last zero.
    EXPECT_FALSE(reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(text, limited).IsError());
    EXPECT_STREQ(out.GetString(), R"(["12.50",["3e2"]])") << "this writer keeps a number read as text as a text";
    EXPECT_FALSE(limited.tooDeep());
    rapidjson::StringBuffer direct;
    rapidjson::Writer<rapidjson::StringBuffer> other(direct);
    json::DepthLimitHandler<rapidjson::Writer<rapidjson::StringBuffer>> forwarding(other, 1);
    // Called directly, without a reader and with no container open, to show that the handler
    // passes on the text and the writer's result.
    EXPECT_TRUE(forwarding.RawNumber("7", 1, false));
    EXPECT_STREQ(direct.GetString(), R"("7")");
}

TEST(JsonParse, NestingOf256ContainersIsAccepted)
{
    EXPECT_NO_THROW(Json {nested(256)});
    std::string objects;
    for (int i = 0; i < 255; ++i)
    {
        objects += R"({"a":)";
    }
    // 255 objects and the array inside them make 256 containers, which is accepted. One more array
    // around them is refused, so arrays and objects count towards one limit.
    objects += "[]" + std::string(255, '}');
    EXPECT_NO_THROW(Json {objects});
    EXPECT_EQ(parseError("[" + objects + "]"), "JSON document could not be parsed: nesting depth exceeds the limit (256)");
}

TEST(JsonParse, EveryFormSharesTheLimitAndMessages)
{
    const std::string deep = nested(257);
    EXPECT_THROW(Json {deep.c_str()}, std::runtime_error);
    // The second argument selects the form with a size hint, which must not bypass the limit.
    EXPECT_THROW(Json(deep, 0), std::runtime_error);
    EXPECT_NO_THROW(Json(nested(256), 0));
}

TEST(JsonParse, ByteOrderMarkOnlyInLengthDelimitedForms)
{
    const std::string text = "\xEF\xBB\xBF{}";
    EXPECT_TRUE(Json(std::string_view(text)).isObject());
    EXPECT_TRUE(Json(text, 0).isObject());
    try
    {
        // The NUL-terminated form does not skip the mark, so its first byte is read as the start
        // of a value.
        Json doc(text.c_str());
        FAIL() << "parsed";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "JSON document could not be parsed: Invalid value.");
    }
}

TEST(JsonParse, NulByteEndsTheText)
{
    // The length of 4 keeps the NUL and the x in the string. The text ends at the NUL even when a
    // length is given, so the x is not an extra value after the root.
    const std::string text("{}\0x", 4);
    EXPECT_TRUE(Json(std::string_view(text)).isObject());
    EXPECT_TRUE(Json(text, 0).isObject());
}

TEST(JsonParse, RepeatedNamesAreKeptAndLookupFindsTheFirst)
{
    Json doc(R"({"a":1,"a":2})");
    EXPECT_EQ(doc.size(), 2U);
    // Both members are kept and counted, but a path reaches the first. Code that reads by path and
    // code that walks the members can thus see different values.
    EXPECT_EQ(doc.getInt("/a"), 1);
    EXPECT_EQ(doc.str(), R"({"a":1,"a":2})");
}

TEST(JsonParse, StringsKeepRawBytesAndEscapes)
{
    Json doc("[\"\xFF\xC3\", \"a\\u0000b\", \"\\uD83D\\uDE00\", \"\xED\xB0\x80\\\\uDC00\"]");
    // For a string the size is its number of bytes, so two bytes that form no valid character give
    // 2.
    EXPECT_EQ(doc.size("/0"), 2U);
    EXPECT_EQ(doc.getString("/1"), std::string("a\0b", 3));
    // The escaped surrogate pair is joined into one character, written as four bytes.
    EXPECT_EQ(doc.getString("/2"), "\xF0\x9F\x98\x80");
    // Raw bytes are not validated; an escaped backslash is no escape of u.
    EXPECT_EQ(doc.getString("/3"), "\xED\xB0\x80\\uDC00");
}

TEST(JsonParse, IntegerLiteralsCarryTheirFlags)
{
    // The values stand on both sides of each type's limit. 2147483648 is one past int,
    // 9223372036854775808 one past int64 and so only unsigned, and 18446744073709551616 one past
    // uint64, which leaves a double. 1.0 is a double although it is whole.
    Json doc("[2147483647, 2147483648, 4294967296, 9223372036854775808, 18446744073709551616, -2147483649, 1.0]");
    EXPECT_TRUE(doc.isInt("/0"));
    EXPECT_FALSE(doc.isInt("/1"));
    EXPECT_TRUE(doc.isInt64("/1"));
    EXPECT_TRUE(doc.isInt64("/2"));
    EXPECT_FALSE(doc.isInt64("/3"));
    EXPECT_TRUE(doc.isUint64("/3"));
    EXPECT_TRUE(doc.isDouble("/4"));
    EXPECT_TRUE(doc.isInt64("/5"));
    EXPECT_FALSE(doc.isInt("/5"));
    EXPECT_TRUE(doc.isDouble("/6"));
}

// What str() writes, parsing reads back as the very same double.
TEST(JsonParse, WrittenDoublesReadBackExactly)
{
    // The fixed values cover hard spots: the smallest subnormal, the smallest normal and the
    // largest double, negative zero, and an integer just past those a double holds exactly.
    std::vector<double> values {0.1 + 0.2, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                                -0.0, 123456789.12345678, 9007199254740993.0, 1e23};
    // A fixed seed gives the same numbers in each run, so a failure can be repeated.
    std::mt19937_64 bits(52);
    while (values.size() < 20000)
    {
        const auto pattern = bits();
        double value = 0;
        std::memcpy(&value, &pattern, sizeof value);
        // Random bits can form an infinity or a NaN, for which JSON has no notation.
        if (std::isfinite(value))
        {
            values.push_back(value);
        }
    }
    Json written;
    written.setArray();
    for (const auto value : values)
    {
        Json element;
        element.setDouble(value);
        written.appendJson(element);
    }
    const auto text = written.str();
    for (const auto& read : {Json(std::string_view(text)), Json(text, 0)})
    {
        std::size_t differing = 0;
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            const auto back = read.getDouble("/" + std::to_string(i));
            // Comparing bytes tells -0.0 from 0.0, which == would call equal. A value that is
            // missing counts as differing and is not dereferenced.
            differing += !back || std::memcmp(&*back, &values[i], sizeof(double)) != 0;
        }
        EXPECT_EQ(differing, 0U);
    }
}

TEST(JsonConstruction, CopiesAreDeepAndMovesTakeEverything)
{
    Json source(R"({"name":"a string longer than inline","list":[1,2]})");
    Json copy(source);
    copy.setString("changed", "/name");
    EXPECT_EQ(source.getString("/name"), "a string longer than inline");

    Json moved(std::move(copy));
    EXPECT_EQ(moved.getString("/name"), "changed");

    Json assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.size("/list"), 2U);

    auto& self = assigned;
    // Moving a document onto itself must not release its storage before taking it over; the
    // reference makes both sides the same object.
    assigned = std::move(self);
    EXPECT_EQ(assigned.getString("/name"), "changed");
}

TEST(JsonConstruction, ArenaDocumentsSurviveMoves)
{
    Json parsed(std::string_view(R"({"k":"a value that lives in the arena block"})"), 0);
    Json moved(std::move(parsed));
    // The moved document must still be able to allocate, and its new string joins one that lives
    // in the block made by the parse. Both have to survive the next move.
    moved.setString("another value long enough for the pool", "/n");
    Json target;
    target = std::move(moved);
    EXPECT_EQ(target.str(), R"({"k":"a value that lives in the arena block","n":"another value long enough for the pool"})");
}

TEST(JsonConstruction, FromLibraryValues)
{
    rapidjson::Document built;
    built.SetObject();
    built.AddMember("a", 1, built.GetAllocator());
    built.AddMember("a", 2, built.GetAllocator());
    // Built from a const view, the document leaves the library's one intact, so that one can still
    // be moved from below.
    const Json view(static_cast<const rapidjson::Value&>(built).GetObject());
    EXPECT_EQ(view.str(), R"({"a":1,"a":2})");

    Json adopted(std::move(built));
    EXPECT_EQ(adopted.str(), R"({"a":1,"a":2})");
}

// Bytes the library's pool keeps at the start of a block handed to it.
size_t poolHeader()
{
    // The largest alignment leaves the pool no need to skip bytes at the start, so the difference
    // below is its own bookkeeping alone.
    alignas(std::max_align_t) char block[256];
    const rapidjson::MemoryPoolAllocator<> pool(block, sizeof(block));
    return sizeof(block) - pool.Capacity();
}

TEST(JsonCompactCopy, DocumentCopyTakesWhatTheValueNeedsNotWhatItsPoolHeld)
{
    // The pool's smallest block, whatever the default document's pool offered.
    EXPECT_EQ(Json::copyCompact(Json()).TEST_poolCapacity(), 8U);

    // Storage of overwritten values is left behind.
    Json doc;
    doc.setString(std::string(2047, 'x'));
    doc.setString(std::string(20, 'y'));
    // Overwriting does not give storage back: 2047 characters and a NUL take 2048 bytes, and 20
    // characters with theirs are rounded from 21 to 24, which makes 2072.
    ASSERT_EQ(doc.TEST_allocatedBytes(), 2072U);
    const Json copy = Json::copyCompact(doc);
    EXPECT_EQ(copy.TEST_poolCapacity(), 24U) << "the string and its NUL, rounded to 8";
    EXPECT_EQ(copy.getString(), std::string(20, 'y'));
    const Json object = Json::copyCompact(Json(R"({"a":[1,{"b":[]}],"c":{}})"));
    // Two root members take 32 bytes each, the two array elements 16 each and the inner object's
    // member 32, in all 128. The empty array and object take none, and the short names stay
    // inline.
    EXPECT_EQ(object.TEST_poolCapacity(), 2 * 32U + 2 * 16 + 32);
    EXPECT_EQ(object.str(), R"({"a":[1,{"b":[]}],"c":{}})");
}

TEST(JsonCompactCopy, SizedParseTakesItsBlockFromTheHintOrTheText)
{
    const size_t header = poolHeader();
    // The hint of 2049 gives a block of 3072 bytes. The header is taken off because the pool keeps
    // it inside the same block.
    EXPECT_EQ(Json("{}", 2049).TEST_poolCapacity(), 3072 - header);
    EXPECT_EQ(Json("{}", 0).TEST_poolCapacity(), 2048 - header);
    const std::string longText = "\"" + std::string(3000, 'z') + "\"";
    // With a hint of 0 the text's own 3002 bytes decide, and they also lead to 3072.
    const Json parsed(longText, 0);
    EXPECT_EQ(parsed.TEST_poolCapacity(), 3072 - header) << "the string fits the block, no overflow chunk";
    EXPECT_EQ(parsed.size(), 3000U);
}

struct ValueSizeCase
{
    std::string text;
    // The pool bytes a copy of the value should take, with the root value itself not counted.
    size_t bytes;
};

class JsonValueCopyTest : public ::testing::TestWithParam<ValueSizeCase>
{
};

TEST_P(JsonValueCopyTest, BlockFitsTheCopyExactly)
{
    const Json source(GetParam().text);
    const auto copy = source.getJson();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->TEST_allocatedBytes(), GetParam().bytes);
    // A value that needs no pool storage says nothing about the capacity, so that is checked only
    // when bytes were taken.
    if (GetParam().bytes > 0)
    {
        EXPECT_EQ(copy->TEST_poolCapacity(), GetParam().bytes) << "no spare room and no overflow chunk";
    }
    EXPECT_EQ(copy->str(), source.str());
}

// Thirteen characters fit inline and take nothing. A fourteenth moves the string to the pool,
// where 15 bytes with the NUL round to 16. The array of two such strings takes 2 times 16 for its
// elements and 2 times 16 for the texts, 64 in all.
INSTANTIATE_TEST_SUITE_P(Json,
                         JsonValueCopyTest,
                         ::testing::Values(ValueSizeCase {R"("abcdefghijklm")", 0},
                                           ValueSizeCase {R"("abcdefghijklmn")", 16},
                                           ValueSizeCase {R"(["abcdefghijklmn","abcdefghijklmn"])", 64},
                                           ValueSizeCase {R"({"a":"b"})", 32},
                                           ValueSizeCase {R"({"a":[1,{"b":[]}],"c":{}})", 2 * 32 + 2 * 16 + 32},
                                           ValueSizeCase {"42", 0}));

// The reader's own full-precision conversion misread a zero mantissa with a
// large exponent; numbers keep the types and values the text gives.
TEST(JsonParse, NumbersReadAsTheirTextSays)
{
    const Json doc(R"([0e092, -0e-400, 0.000e5, 1e-400, 2147483648, -2147483648, -2147483649,
        4294967296, 18446744073709551615, 18446744073709551616, -9223372036854775808, -0, -0.0, 1.5e3])");
    EXPECT_EQ(doc.getDouble("/0"), 0.0);
    EXPECT_EQ(doc.getDouble("/1"), 0.0);
    // Negative zero equals 0.0 in the comparison above, so the sign needs a check of its own.
    EXPECT_TRUE(std::signbit(*doc.getDouble("/1")));
    EXPECT_EQ(doc.getDouble("/2"), 0.0);
    // A number too small for a double becomes zero, whereas one too large is an error.
    EXPECT_EQ(doc.getDouble("/3"), 0.0);
    EXPECT_EQ(doc.getInt64("/4"), 2147483648);
    // Written as a difference because 2147483648 does not fit an int, so negating it would not
    // give an int constant.
    EXPECT_EQ(doc.getInt("/5"), -2147483647 - 1);
    EXPECT_EQ(doc.getInt64("/6"), -2147483649);
    EXPECT_EQ(doc.getInt64("/7"), 4294967296);
    EXPECT_TRUE(doc.isDouble("/9"));
    EXPECT_EQ(doc.getDouble("/9"), 18446744073709551616.0);
    EXPECT_EQ(doc.getInt64("/10"), INT64_MIN);
    // "-0" is read as an integer, which has no negative zero; "-0.0" has a fraction part and stays
    // a double.
    EXPECT_EQ(doc.getInt("/11"), 0);
    EXPECT_TRUE(doc.isDouble("/12"));
    EXPECT_EQ(doc.getDouble("/13"), 1500.0);
    // 10e308 has an exponent within range but a value of 1e309, so the check must look at the
    // number as a whole.
    for (const auto* text : {"1e309", "-1e309", "10e308"})
    {
        EXPECT_THROW(Json {std::string_view(text)}, std::runtime_error) << text;
    }
}
