// Tests of the UTF-8 calls: well-formedness per RFC 3629, filtering, cuts that never
// split a character.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <shared/utf8_op.h>

namespace
{
std::string filter(const char* text, int replace)
{
    char* out = w_utf8_filter(text, replace);
    std::string copy(out);
    free(out);
    return copy;
}

TEST(Utf8, WellFormednessFollowsRfc3629)
{
    struct Case
    {
        const char* text;
        size_t firstInvalid;
    };
    const Case cases[] = {
        {"plain ascii", 11},
        {"\xC3\xA9t\xC3\xA9", 5},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"\xF4\x8F\xBF\xBF", 4},
        {"a\xC0\x80", 1},        // overlong NUL
        {"\xE0\x80\xAF", 0},     // overlong three-byte
        {"\xED\xA0\x80", 0},     // surrogate
        {"\xF4\x90\x80\x80", 0}, // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"ab\x80", 2},
        {"\xE2\x82", 0},         // cut short
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(static_cast<size_t>(w_utf8_first_invalid(c.text) - c.text), c.firstInvalid);
        EXPECT_EQ(w_utf8_is_valid(c.text), c.text[c.firstInvalid] == '\0' ? 1 : 0);
    }
}

TEST(Utf8, FilterReplacesOrDropsEachBadByte)
{
    EXPECT_EQ(filter("\xE2\x82" "A", 1), "\xEF\xBF\xBD\xEF\xBF\xBD" "A");
    EXPECT_EQ(filter("\xE2\x82" "A", 0), "A");
    EXPECT_EQ(filter("\xC0\x80", 0), "");
    EXPECT_EQ(filter("caf\xC3\xA9", 1), "caf\xC3\xA9");
    const std::string many(5000, '\xFF');
    EXPECT_EQ(filter(many.c_str(), 1).size(), 15000u);
}

TEST(Utf8, CutNeverSplitsACharacter)
{
    const char* text = "abc\xE2\x82\xAC" "d";
    EXPECT_EQ(w_utf8_cut_length(text, 4), 3u);
    EXPECT_EQ(w_utf8_cut_length(text, 5), 3u);
    EXPECT_EQ(w_utf8_cut_length(text, 6), 6u);
    EXPECT_EQ(w_utf8_cut_length(text, 3), 3u);
    EXPECT_EQ(w_utf8_cut_length(text, 100), 7u);
    EXPECT_EQ(w_utf8_cut_length(text, 0), 0u);
    // No lead byte behind the continuation: the cut stays, and never drops the ASCII before it.
    EXPECT_EQ(w_utf8_cut_length("a\x80\x80", 2), 2u);
}
} // namespace
