// Tests of the UTF-8 checks: well-formed and ill-formed sequences, lengths at an offset.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <text/utf8.hpp>

using base::utils::isValidUtf8;
using base::utils::wellFormedSequenceLength;

TEST(Utf8, WellFormedSequences)
{
    const std::vector<std::pair<std::string, bool>> cases {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xC0\x80", false},         // overlong
        {"\xC3", false},             // cut short
        {"\xE0\x80\x80", false},     // overlong three-byte
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF0\x80\x80\x80", false}, // overlong four-byte
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},
        {"\xE2\x82", false},
        {"\xE2\x28\xAC", false},
        // Runs of ASCII longer than a word around the bytes that matter.
        {"seventeen bytes..\xC3\xA9 and more ASCII", true},
        {"eight b\x80", false},
        {"eight by\x80", false},
        {"sixteen bytes...\xC3", false},
        {"nine byte\xF0\x9F\x98\x80sixteen bytes...", true},
    };
    for (const auto& [bytes, valid] : cases)
    {
        EXPECT_EQ(isValidUtf8(bytes), valid) << testing::PrintToString(bytes);
    }
}

// Replacing bad bytes walks by these lengths: they must stop at the sequence's
// own end and never read past the text.
TEST(Utf8, SequenceLengthAtAnOffset)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xE2\x82";
    struct Case
    {
        std::size_t at;
        std::size_t length;
        std::size_t illFormed;
    };
    for (const auto& c : {Case {0, 1, 1}, Case {1, 2, 2}, Case {2, 0, 1}, Case {3, 3, 3}, Case {6, 4, 4},
                          Case {10, 0, 1}, Case {11, 0, 2}, Case {12, 0, 1}})
    {
        std::size_t illFormed = 99;
        EXPECT_EQ(wellFormedSequenceLength(text, c.at, &illFormed), c.length) << "at " << c.at;
        EXPECT_EQ(illFormed, c.illFormed) << "at " << c.at;
        EXPECT_EQ(wellFormedSequenceLength(text, c.at), c.length) << "at " << c.at;
    }
}
