// Tests of the document's printing: pure ASCII, UTF-8 repair and escapes against the
// library's writer.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <base/json.hpp>
#include <base/logging.hpp>
#include <base/logging/managerLog.hpp>

using json::Json;

namespace
{
Json stringDoc(std::string_view bytes)
{
    Json doc;
    doc.setString(bytes);
    return doc;
}

// An object whose members are named by the given raw bytes, each holding its index.
Json objectWithNames(std::initializer_list<std::string_view> names)
{
    rapidjson::Document built;
    built.SetObject();
    int i = 0;
    for (const auto name : names)
    {
        built.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), built.GetAllocator()),
                        rapidjson::Value(i++),
                        built.GetAllocator());
    }
    return Json(std::move(built));
}
} // namespace

struct SerializeCase
{
    std::string bytes;
    std::string text;
};

class JsonStringSerializeTest : public ::testing::TestWithParam<SerializeCase>
{
};

TEST_P(JsonStringSerializeTest, WritesPureAscii)
{
    EXPECT_EQ(stringDoc(GetParam().bytes).str(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Json,
    JsonStringSerializeTest,
    ::testing::Values(SerializeCase {"\xC3\xA9", R"("\u00E9")"},
                      SerializeCase {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
                      SerializeCase {"q\"b\\s/\x7F", R"("q\"b\\s/)" "\x7F\""},
                      SerializeCase {std::string("\b\t\n\f\r\x01\0", 7), R"("\b\t\n\f\r\u0001\u0000")"},
                      // Invalid UTF-8: one U+FFFD per bad byte.
                      SerializeCase {"\xFF", R"("\uFFFD")"},
                      SerializeCase {"a\xE2\x82", R"("a\uFFFD\uFFFD")"},
                      SerializeCase {"\xC3(", R"("\uFFFD(")"},
                      SerializeCase {"\xC0\xAF", R"("\uFFFD\uFFFD")"},
                      SerializeCase {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},
                      SerializeCase {"\xF4\x90\x80\x80", R"("\uFFFD\uFFFD\uFFFD\uFFFD")"},
                      SerializeCase {"ok \xC3\xA9 \x80 end", R"("ok \u00E9 \uFFFD end")"}));

// Every byte that needs escaping, and the plain ones next to them, at every
// place of texts of every length up to many blocks, alone and as a name and
// a value followed by another member: the same text as the library's writer.
TEST(JsonSerialize, EscapesWhereverTheyStandInAText)
{
    using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;
    const std::string bytes[] = {"\x1F", "\x20", "\"", "\\", "\x7F", "\n", std::string(1, '\0'), "\xC3\xA9", "\xE2\x82\xAC"};
    const auto check = [](const std::string& text)
    {
        const auto size = static_cast<rapidjson::SizeType>(text.size());
        rapidjson::StringBuffer expected;
        Writer writer(expected);
        writer.String(text.data(), size);
        ASSERT_EQ(stringDoc(text).str(), expected.GetString()) << text.size();

        rapidjson::Document object;
        auto& pool = object.GetAllocator();
        object.SetObject();
        object.AddMember(rapidjson::Value(text.data(), size, pool), rapidjson::Value(text.data(), size, pool), pool);
        object.AddMember("n", 1, pool);
        expected.Clear();
        Writer objectWriter(expected);
        ASSERT_TRUE(object.Accept(objectWriter));
        ASSERT_EQ(Json(std::move(object)).str(), expected.GetString()) << text.size();
    };
    check("");
    for (std::size_t length = 1; length <= 300; ++length)
    {
        check(std::string(length, 'a'));
        for (std::size_t at = 0; at < length; ++at)
        {
            for (const auto& byte : bytes)
            {
                check(std::string(length, 'a').replace(at, 1, byte));
                if (HasFatalFailure())
                {
                    FAIL() << "escaped at " << at;
                }
            }
        }
    }
}

// A text that ends where readable memory ends is read no further: every
// length of text up to many blocks put against an unreadable page, plain and
// with a quote.
TEST(JsonSerialize, TextsEndingAtTheEndOfReadableMemoryAreReadWithinIt)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto* pages = static_cast<char*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::mprotect(pages + page, page, PROT_NONE), 0);
    for (std::size_t length = 0; length <= 300; ++length)
    {
        for (const char last : {'z', '"'})
        {
            char* text = pages + page - length;
            std::memset(text, 'a', length);
            if (length > 0)
            {
                text[length - 1] = last;
            }
            rapidjson::Document referring;
            referring.SetString(rapidjson::StringRef(text, length));
            const Json value(std::move(referring));
            const auto expected = "\"" + std::string(length > 0 ? length - 1 : 0, 'a')
                                  + (length == 0 ? "" : last == '"' ? "\\\"" : "z") + "\"";
            EXPECT_EQ(value.str(), expected) << length;
            // As a name and as a value, each followed by its separator.
            rapidjson::Document object;
            object.SetObject();
            object.AddMember(rapidjson::StringRef(text, length), rapidjson::StringRef(text, length), object.GetAllocator());
            object.AddMember("n", 1, object.GetAllocator());
            EXPECT_EQ(Json(std::move(object)).str(), "{" + expected + ":" + expected + ",\"n\":1}") << length;
        }
    }
    ::munmap(pages, 2 * page);
}

// Documents of every kind of value, with texts kept inside their values,
// copied to the pool and referred to, plain and escaped at each place, as
// names and as values, nested past the depth where the writer stops
// recursing: the same text as the library's writer.
TEST(JsonSerialize, DocumentsAreWrittenAsTheLibraryWritesThem)
{
    using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;
    std::vector<std::string> texts {"", "a", "abcdefghijklm", "abcdefghijklmn", "0123456789abcdef", "\xC3\xA9t\xC3\xA9",
                                    std::string(300, 'x'), std::string(2000, '\x01')};
    for (const std::size_t length : {1, 5, 13, 14, 17, 40})
    {
        for (std::size_t at = 0; at < length; ++at)
        {
            for (const char* escaped : {"\"", "\\", "\n", "\x1F", "\x7F", "\xC3\xA9"})
            {
                texts.push_back(std::string(length, 'k').replace(at, 1, escaped));
            }
        }
    }
    // Referred to, not copied: the text's bytes stay here.
    const std::deque<std::string> referred(texts.begin(), texts.end());

    // The pool of the round's document.
    rapidjson::Document::AllocatorType* pool = nullptr;
    const auto string = [&](std::size_t i)
    {
        auto& allocator = *pool;
        const auto& text = texts[i % texts.size()];
        const auto size = static_cast<rapidjson::SizeType>(text.size());
        switch (i % 3)
        {
            case 0: return rapidjson::Value(text.data(), size, allocator);
            case 1: return rapidjson::Value(rapidjson::StringRef(referred[i % texts.size()].data(), size));
            default:
            {
                // A short text written over a longer one leaves its bytes after the new end.
                rapidjson::Value value("zzzzzzzzzzzzz", allocator);
                value.SetString(text.data(), size, allocator);
                return value;
            }
        }
    };
    const auto scalar = [&](std::size_t i)
    {
        switch (i % 9)
        {
            case 0: return rapidjson::Value(-static_cast<int>(i));
            case 1: return rapidjson::Value(static_cast<unsigned>(i) + 3000000000U);
            case 2: return rapidjson::Value(static_cast<int64_t>(i) - int64_t {9000000000});
            case 3: return rapidjson::Value(static_cast<uint64_t>(i) + uint64_t {18000000000000000000U});
            case 4: return rapidjson::Value(static_cast<double>(i) / 7.0);
            case 5: return rapidjson::Value(i % 2 == 0);
            case 6: return rapidjson::Value();
            default: return string(i);
        }
    };
    // The first value of each container is another one, down to the round's
    // depth (past the one where the writer stops recursing in every other
    // round); the others are scalars but near the root.
    std::size_t next = 0;
    int deepest = 0;
    const std::function<rapidjson::Value(int, bool)> make = [&](int depth, bool first)
    {
        const auto kind = first && depth < deepest ? next++ % 2 : depth < 3 ? next++ % 4 : 3;
        if (kind == 3)
        {
            return scalar(next++);
        }
        rapidjson::Value container(kind == 0 ? rapidjson::kArrayType : rapidjson::kObjectType);
        const auto count = depth == 0 ? 60 : 1 + next % 3;
        for (std::size_t i = 0; i < count; ++i)
        {
            auto value = make(depth + 1, i == 0);
            if (container.IsArray())
            {
                container.PushBack(value, *pool);
            }
            else
            {
                container.AddMember(string(next++), value, *pool);
            }
        }
        return container;
    };
    for (int round = 0; round < 20; ++round)
    {
        rapidjson::Document document;
        pool = &document.GetAllocator();
        deepest = round % 2 == 0 ? 20 : 36;
        auto root = make(0, true);
        rapidjson::StringBuffer expected;
        Writer writer(expected);
        ASSERT_TRUE(root.Accept(writer));
        static_cast<rapidjson::Value&>(document) = root;
        const Json doc(std::move(document));
        ASSERT_TRUE(doc.str() == expected.GetString()) << round;
        std::string appended = "before";
        doc.appendStr(appended);
        ASSERT_TRUE(appended == "before" + std::string(expected.GetString())) << round;
    }
}

// Every ASCII byte at every place of names and values of up to forty bytes,
// kept inside the value, copied and referred to, in an object and an array:
// the same text as the library's writer.
TEST(JsonSerialize, EveryAsciiByteWhereverItStandsInNamesAndValues)
{
    using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;
    for (std::size_t length = 1; length <= 40; ++length)
    {
        for (std::size_t at = 0; at < length; ++at)
        {
            for (int byte = 0; byte < 0x80; ++byte)
            {
                auto text = std::string(length, 'q');
                text[at] = static_cast<char>(byte);
                const auto size = static_cast<rapidjson::SizeType>(text.size());
                rapidjson::Document document;
                auto& pool = document.GetAllocator();
                rapidjson::Value list(rapidjson::kArrayType);
                list.PushBack(rapidjson::Value(text.data(), size, pool), pool);
                list.PushBack(rapidjson::Value(rapidjson::StringRef(text.data(), size)), pool);
                document.SetObject();
                document.AddMember(rapidjson::Value(text.data(), size, pool), rapidjson::Value(text.data(), size, pool), pool);
                document.AddMember(rapidjson::Value(rapidjson::StringRef(text.data(), size)), list, pool);
                rapidjson::StringBuffer expected;
                Writer writer(expected);
                ASSERT_TRUE(document.Accept(writer));
                const Json doc(std::move(document));
                ASSERT_EQ(doc.str(), expected.GetString()) << length << " " << at << " " << byte;
            }
        }
    }
}

// Integers of every count of digits and both signs, at the limits of each
// width, and doubles: the library's digits.
TEST(JsonSerialize, NumbersOfEveryLengthAreTheLibrarysDigits)
{
    using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;
    rapidjson::Document document;
    auto& pool = document.GetAllocator();
    document.SetArray();
    uint64_t power = 1;
    for (int digits = 1; digits <= 19; ++digits, power *= 10)
    {
        for (const uint64_t number : {power, power + 7, power * 10 - 1})
        {
            document.PushBack(rapidjson::Value(number), pool);
            if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            {
                document.PushBack(rapidjson::Value(-static_cast<int64_t>(number)), pool);
            }
        }
    }
    // Twenty digits.
    document.PushBack(rapidjson::Value(power), pool);
    document.PushBack(std::numeric_limits<int32_t>::min(), pool);
    document.PushBack(std::numeric_limits<int32_t>::max(), pool);
    document.PushBack(std::numeric_limits<uint32_t>::max(), pool);
    document.PushBack(std::numeric_limits<int64_t>::min(), pool);
    document.PushBack(std::numeric_limits<int64_t>::max(), pool);
    document.PushBack(std::numeric_limits<uint64_t>::max(), pool);
    document.PushBack(0, pool);
    for (const double number : {0.1, -2.5, 1e-7, 123456.789, 1e300, -1.7976931348623157e308, 5e-324, 4.35, 100.0, 0.30000000000000004})
    {
        document.PushBack(number, pool);
    }
    rapidjson::StringBuffer expected;
    Writer writer(expected);
    ASSERT_TRUE(document.Accept(writer));
    EXPECT_EQ(Json(std::move(document)).str(), expected.GetString());
}

// Unsigned numbers, written by pairs of digits: every one below two million
// and those about each power of ten up to the widest, as values of objects
// and of arrays: the library's digits.
TEST(JsonSerialize, UnsignedNumbersAreTheLibrarysDigitsWhateverTheirPairs)
{
    using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;
    std::vector<uint32_t> numbers;
    for (uint32_t number = 0; number < 2000000; ++number)
    {
        numbers.push_back(number);
    }
    for (uint64_t power = 10000000; power <= 10000000000ULL; power *= 10)
    {
        for (uint64_t number = power - 1000; number < power + 1000 && number <= std::numeric_limits<uint32_t>::max(); ++number)
        {
            numbers.push_back(static_cast<uint32_t>(number));
        }
    }
    numbers.push_back(std::numeric_limits<uint32_t>::max());
    rapidjson::Document document;
    auto& pool = document.GetAllocator();
    document.SetObject();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const auto number : numbers)
    {
        // Signed where it fits, as a parsed number is.
        list.PushBack(number <= static_cast<uint32_t>(std::numeric_limits<int>::max()) ? rapidjson::Value(static_cast<int>(number)) : rapidjson::Value(number), pool);
        if (number % 7 == 0)
        {
            document.AddMember("n", rapidjson::Value(number), pool);
        }
    }
    document.AddMember("list", list, pool);
    rapidjson::StringBuffer expected;
    Writer writer(expected);
    ASSERT_TRUE(document.Accept(writer));
    EXPECT_TRUE(Json(std::move(document)).str() == expected.GetString());
}

TEST(JsonSerialize, Numbers)
{
    Json doc;
    doc.setDouble(1.0, "/a");
    doc.setDouble(-0.0, "/b");
    doc.setDouble(0.0, "/c");
    doc.setDouble(1e21, "/d");
    doc.setDouble(1.5e-7, "/e");
    doc.setInt64(-9223372036854775807LL - 1, "/f");
    doc.setUint64(18446744073709551615ULL, "/g");
    doc.setDouble(0.1, "/h");
    EXPECT_EQ(doc.str(),
              R"({"a":1.0,"b":-0.0,"c":0.0,"d":1e21,"e":1.5e-7,"f":-9223372036854775808,"g":18446744073709551615,"h":0.1})");
}

TEST(JsonSerialize, CompactFormReadsBackAsWritten)
{
    for (const char* text : {R"({})",
                             R"([])",
                             R"(null)",
                             R"("")",
                             R"(-7)",
                             R"([[],{},[{}],{"a":[]}])",
                             R"({"a":{"b":{"c":[1,-2,4294967296,-2147483649,0.5,true,false,null,"x"]}},"d":{}})",
                             R"([["",""],{"":""},"a,b",",",["}"],"{"])",
                             // Escapes at each place of an eight-byte word.
                             R"(["0123456789abcde\"","\"0123456789abcdef","01234567\\89abcdef"])",
                             R"({"0123\u001F4567":"01234567\n89abcdef\u00E9","abcdefgh":"ijklmnopq"})"})
    {
        EXPECT_EQ(Json(text).str(), text);
    }
    // Nested around the depth where the writer stops recursing, with values
    // after each nested one: arrays and objects in turn, and objects in objects
    // (written two levels to a call).
    for (int depth = 28; depth <= 36; ++depth)
    {
        for (const bool objectsOnly : {false, true})
        {
            std::string text = R"("leaf")";
            for (int level = depth; level > 0; --level)
            {
                text = level % 2 == 0 && !objectsOnly
                           ? "[" + text + "," + std::to_string(level) + "]"
                           : R"({"k":)" + text + R"(,"s":"v)" + std::to_string(level) + R"("})";
            }
            EXPECT_EQ(Json(text.c_str()).str(), text) << depth;
        }
    }
}

// The text appended to a caller's text is the compact form, plain or
// repaired, after what it held and in its memory when it holds enough; it
// grows the text as far as needed, and what came before stays.
TEST(JsonSerialize, TextAppendedIsTheCompactFormAfterWhatWasThere)
{
    std::string out;
    out.reserve(4096);
    const auto* memory = out.data();
    std::string expected;
    for (const auto& doc : {Json(R"({"a":[1,"b",{"c":null}],"d":"e\u0001"})"), stringDoc("\xFF"),
                            objectWithNames({"\xFF", "\xEF\xBF\xBD"}), Json("{}")})
    {
        doc.appendStr(out);
        expected += doc.str() + '|';
        out += '|';
        EXPECT_EQ(out, expected);
        EXPECT_EQ(out.data(), memory);
    }

    Json large;
    for (int i = 0; i < 2000; ++i)
    {
        large.setString(std::string(i % 40, 'v'), "/k" + std::to_string(i));
    }
    out = "kept";
    large.appendStr(out);
    EXPECT_EQ(out, "kept" + large.str());
}

TEST(JsonSerialize, NonFiniteNumbersBecomeNull)
{
    Json doc;
    doc.setDouble(std::numeric_limits<double>::quiet_NaN(), "/n");
    doc.setDouble(std::numeric_limits<double>::infinity(), "/i/0");
    doc.setString("\xFF", "/s");
    EXPECT_EQ(doc.str(), R"({"n":null,"i":[null],"s":"\uFFFD"})");
    EXPECT_TRUE(std::isnan(*doc.getDouble("/n"))) << "serialising never changes the document";
}

TEST(JsonSerialize, PrettyForm)
{
    const Json doc(R"({"a":[1,2],"b":{}})");
    EXPECT_EQ(doc.prettyStr(), "{\n    \"a\": [\n        1,\n        2\n    ],\n    \"b\": {}\n}");
    EXPECT_EQ(Json("[]").prettyStr(), "[]");

    Json broken;
    broken.setString("\xFE", "/x/y");
    EXPECT_EQ(broken.prettyStr(), "{\n    \"x\": {\n        \"y\": \"\\uFFFD\"\n    }\n}");
}

TEST(JsonSerialize, RepairedNamesThatCollideAreDropped)
{
    EXPECT_EQ(objectWithNames({"\xFF", "\xEF\xBF\xBD"}).str(), R"({"\uFFFD":1})");
    EXPECT_EQ(objectWithNames({"\xFE", "\xFF"}).str(), R"({"\uFFFD":0})");
    EXPECT_EQ(objectWithNames({"a", "a", "\xFF"}).str(), R"({"a":0,"a":1,"\uFFFD":2})") << "valid names stay repeated";
}

TEST(JsonSerialize, ObjectsInsideDroppedMembersKeepOrdinalsAligned)
{
    // The second member is dropped; its nested object must not shift the
    // name sets of the objects after it.
    Json doc = objectWithNames({"\xEF\xBF\xBD", "\xFF"});
    doc.setObject("/\xFF");
    doc.setInt(1, "/\xFF/inner");
    rapidjson::Document tail;
    tail.SetObject();
    tail.AddMember(rapidjson::Value("\xEF\xBF\xBD", tail.GetAllocator()), rapidjson::Value(5), tail.GetAllocator());
    tail.AddMember(rapidjson::Value("\xFE", tail.GetAllocator()), rapidjson::Value(6), tail.GetAllocator());
    doc.set("/z", Json(std::move(tail)));
    EXPECT_EQ(doc.str(), R"({"\uFFFD":0,"z":{"\uFFFD":5}})");
}

TEST(JsonSerialize, TruncatedSequenceAtTheEndIsRepaired)
{
    for (const std::string_view tail : {"\xC3", "ab\xE2\x82", "a\xF0\x9F\x98"})
    {
        const auto text = stringDoc(tail).str();
        EXPECT_NE(text.find("\\uFFFD"), std::string::npos) << text;
        EXPECT_NE(objectWithNames({tail}).str().find("\\uFFFD"), std::string::npos);
    }
}

// Parsing stops at 256 levels, but helpers can build documents far deeper.
TEST(JsonSerialize, DocumentsBuiltDeepAreWrittenWithoutDeepStack)
{
    constexpr int DEPTH = 200000;
    for (const bool repair : {false, true})
    {
        SCOPED_TRACE(repair ? "repaired" : "plain");
        rapidjson::Document document;
        auto& allocator = document.GetAllocator();
        rapidjson::Value value(repair ? "\xFF" : "x", allocator);
        for (int level = 0; level < DEPTH; ++level)
        {
            rapidjson::Value outer(level % 2 == 0 ? rapidjson::kArrayType : rapidjson::kObjectType);
            if (level % 2 == 0)
            {
                outer.PushBack(value, allocator);
            }
            else
            {
                outer.AddMember("k", value, allocator);
            }
            value = outer;
        }
        static_cast<rapidjson::Value&>(document).Swap(value);
        const Json doc(std::move(document));

        std::string expected;
        for (int level = DEPTH - 1; level >= 0; --level)
        {
            expected += level % 2 == 0 ? "[" : "{\"k\":";
        }
        expected += repair ? "\"\\uFFFD\"" : "\"x\"";
        for (int level = 0; level < DEPTH; ++level)
        {
            expected += level % 2 == 0 ? "]" : "}";
        }
        EXPECT_TRUE(doc.str() == expected);
    }
}

TEST(JsonSerialize, PathAndStream)
{
    const Json doc(R"({"a":{"b":[1,"x"]}})");
    EXPECT_EQ(doc.str("/a/b"), R"([1,"x"])");
    EXPECT_EQ(doc.str("/missing"), std::nullopt);
    EXPECT_THROW(
        {
            try
            {
                (void)doc.str("a");
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "Invalid pointer path 'a'");
                throw;
            }
        },
        std::runtime_error);
    std::ostringstream out;
    out << doc;
    EXPECT_EQ(out.str(), doc.str());
}

// Run in a fresh process, where no document was repaired yet: the first
// repair warns, the later ones and the dropped member log at debug level.
TEST(JsonSerialize, FirstRepairWarnsThenLogsAtDebug)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = []
    {
        std::string lines;
        base::logging::ManagerLogConfig config;
        config.writePlain = false;
        base::logging::ManagerLogDeps deps;
        deps.timestamp = [] { return std::string("T"); };
        deps.write = [&lines](int, const char* data, size_t size)
        {
            lines.append(data, size);
            return static_cast<ssize_t>(size);
        };
        base::logging::setManagerLogDeps(config, std::move(deps));
        base::logging::setDebugLevel(1);

        (void)stringDoc("\xFF").str();
        (void)stringDoc("\xFF").prettyStr();
        (void)objectWithNames({"\xFF", "\xEF\xBF\xBD"}).str();

        const std::string warning = "at serialize(): WARNING: [Json] Serialized a document with invalid UTF-8 or a "
                                    "non-finite number: the invalid bytes were replaced with U+FFFD and the numbers "
                                    "with null. Further occurrences are logged at debug level\n";
        const std::string debug = "at serialize(): DEBUG: [Json] Serialized a document with invalid UTF-8 or a "
                                  "non-finite number (replaced with U+FFFD/null)\n";
        const std::string dropped =
            "at Key(): DEBUG: [Json] Dropped a member whose sanitized key collides with a sibling key\n";
        const auto first = lines.find(warning);
        const bool ok = first != std::string::npos && lines.find(warning, first + 1) == std::string::npos
                        && lines.find(debug, first) != std::string::npos
                        && lines.find(debug, lines.find(debug) + 1) != std::string::npos
                        && lines.find(dropped) != std::string::npos;
        if (!ok)
        {
            std::fputs(lines.c_str(), stderr);
        }
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "^$");
}
