// Tests of the text helpers: split, join, unescape, trim, case, replace, hex, truncate.
#include <gtest/gtest.h>

#include <base/utils/stringUtils.hpp>

using namespace base::utils;
using Segments = std::vector<std::string>;

TEST(StringUtilsSplit, PiecesBetweenDelimiters)
{
    // A delimiter at either end adds no empty piece, but one between pieces does: "/a/b/" gives a
    // and b, "a//b" keeps the empty middle, and "//" leaves a single empty piece.
    const std::vector<std::pair<std::string, Segments>> cases {
        {"a/b/c", {"a", "b", "c"}},
        {"/a/b/", {"a", "b"}},
        {"", {}},
        {"/", {}},
        {"//", {""}},
        {"a//b", {"a", "", "b"}},
        {"a", {"a"}},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(split(text, '/'), expected) << text;
    }
}

TEST(StringUtilsSplit, EscapedDelimiterAndEscapeStayInPiece)
{
    // Unlike split, this one keeps empty pieces at the ends and gives one empty piece for an empty
    // text. The escape is dropped before a delimiter or another escape and kept before other
    // characters or at the end.
    const std::vector<std::pair<std::string, Segments>> cases {
        {R"(a\.b.c)", {"a.b", "c"}},
        {R"(a\\.b)", {R"(a\)", "b"}},
        {R"(a\xb)", {R"(a\xb)"}},
        {"a.", {"a", ""}},
        {".a", {"", "a"}},
        {"", {""}},
        {R"(a\)", {R"(a\)"}},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(splitEscaped(text, '.', '\\'), expected) << text;
    }
}

TEST(StringUtilsJoin, SeparatorOnlyBetweenUnlessFirst)
{
    EXPECT_EQ(join({}, ", "), "");
    EXPECT_EQ(join({"a"}, ", "), "a");
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    // The last argument also puts the separator in front of the first piece.
    EXPECT_EQ(join({"a", "b"}, "/", true), "/a/b");
}

TEST(StringUtilsUnescape, OnlyEscapableBytesAreResolved)
{
    EXPECT_EQ(unescape(R"(a\,b)", '\\', ","), "a,b");
    EXPECT_EQ(unescape(R"(a\\b)", '\\', ","), R"(a\b)");
    // The letter n isn't in the list of escapable bytes, so its backslash stays.
    EXPECT_EQ(unescape(R"(a\nb)", '\\', ","), R"(a\nb)");
    EXPECT_EQ(unescape(R"(ab\)", '\\', ","), R"(ab\)");
    // Read from left to right, the first two backslashes become one and the third resolves the
    // comma, which leaves a backslash and a comma.
    EXPECT_EQ(unescape(R"(\\\,)", '\\', ","), R"(\,)");
}

TEST(StringUtilsTrim, RemovesSetBytesAtTheEnds)
{
    EXPECT_EQ(trim("  x  ", " "), "x");
    EXPECT_EQ(trim("    ", " "), "");
    // The second argument is a set of bytes, not a text to match. Trimming stops at the first byte
    // outside it, so the inner space stays.
    EXPECT_EQ(trim(" \tx y\t ", " \t"), "x y");
    EXPECT_EQ(trimStart("--x--", "-"), "x--");
    EXPECT_EQ(trimEnd("--x--", "-"), "--x");
    EXPECT_EQ(trimEnd("---", "-"), "");
}

TEST(StringUtilsCase, ByteWiseMapping)
{
    EXPECT_EQ(toLowerCase("AbC-1"), "abc-1");
    EXPECT_EQ(toUpperCase("AbC-1"), "ABC-1");
    // The rest of the word is lowered as well, not just the first letter raised.
    EXPECT_EQ(capitalize("hELLO"), "Hello");
    EXPECT_EQ(capitalize(""), "");
    EXPECT_TRUE(hasUpperCase("abC"));
    EXPECT_FALSE(hasUpperCase("ab1-"));
    // Bytes outside ASCII pass unchanged, so this two-byte UTF-8 letter keeps its case.
    EXPECT_EQ(toUpperCase("\xC3\xA9"), "\xC3\xA9");
}

TEST(StringUtilsIsNumber, DigitsOnly)
{
    EXPECT_FALSE(isNumber(""));
    EXPECT_TRUE(isNumber("007"));
    EXPECT_FALSE(isNumber("-1"));
    EXPECT_FALSE(isNumber("1.5"));
    EXPECT_FALSE(isNumber(" 1"));
}

TEST(StringUtilsReplace, FirstAndAll)
{
    std::string text = "2024/01/02";
    EXPECT_TRUE(replaceFirst(text, "/", "-"));
    EXPECT_EQ(text, "2024-01/02");
    EXPECT_FALSE(replaceFirst(text, "x", "-"));

    text = "2024/01/02";
    EXPECT_TRUE(replaceAll(text, "/", "-"));
    EXPECT_EQ(text, "2024-01-02");

    text = "2024/01/02";
    // The replacement contains the searched text, so scanning the result again would never end.
    // Such a call, like an identical or empty search, returns false and leaves the text alone.
    EXPECT_FALSE(replaceAll(text, "/", "//"));
    EXPECT_FALSE(replaceAll(text, "/", "/"));
    EXPECT_FALSE(replaceAll(text, "", "x"));
    EXPECT_EQ(text, "2024/01/02");

    // A replacement that forms a new occurrence with its neighbours is replaced too.
    text = "aab";
    // The first replacement turns "aab" into "ab", which matches again and becomes "b".
    EXPECT_TRUE(replaceAll(text, "ab", "b"));
    EXPECT_EQ(text, "b");
}

TEST(StringUtilsHex, DecodeAndValidate)
{
    // With true, lowercase digits are refused; with false, both cases are read.
    EXPECT_FALSE(hexDecode("4a6B", true));
    EXPECT_EQ(hexDecode("4a6B", false), "Jk");
    EXPECT_EQ(hexDecode("4A6B", true), "Jk");
    EXPECT_EQ(hexDecode("", true), "");
    // Two digits make one byte, so an odd count can't be decoded.
    EXPECT_FALSE(hexDecode("4A6", false));
    EXPECT_FALSE(hexDecode("4G", false));
    // The length is given because the first byte is null and would end a plain literal.
    EXPECT_EQ(hexDecode("00FF", true), std::string("\x00\xFF", 2));

    EXPECT_FALSE(hexToAscii("C3A9"));
    EXPECT_EQ(hexToAscii("6869"), "hi");
    EXPECT_EQ(hexToUtf8("C3A9", true), "\xC3\xA9");
    EXPECT_FALSE(hexToUtf8("c3a9", true));
    // These bytes would encode a surrogate, U+D800, which UTF-8 doesn't allow.
    EXPECT_FALSE(hexToUtf8("EDA080", false));
}

TEST(StringUtilsTruncate, MarkerWithFullLength)
{
    EXPECT_EQ(string::truncateWithSize("abcdef", 3), "abc... (6 bytes)");
    EXPECT_EQ(string::truncateWithSize("abcdef", 6), "abcdef");
    // The marker states the full length, 6, even when none of the text is kept. An empty text
    // isn't longer than 0 and gets no marker.
    EXPECT_EQ(string::truncateWithSize("abcdef", 0), "... (6 bytes)");
    EXPECT_EQ(string::truncateWithSize("", 0), "");
}
