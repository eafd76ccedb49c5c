// Tests of hexOf: lower case, high nibble first, every byte value at every position.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <text/hex.hpp>

using base::utils::hexOf;

TEST(Hex, LowerCaseHighNibbleFirst)
{
    const std::array<unsigned char, 6> bytes {0x00, 0x01, 0x0f, 0x10, 0xa5, 0xff};
    EXPECT_EQ(hexOf(bytes), "00010f10a5ff");
    EXPECT_EQ(hexOf(std::string_view("\x00\x7f\x80", 3)), "007f80");
    EXPECT_EQ(hexOf(std::string_view()), "");

    char buffer[8] = "#######";
    base::utils::hexInto(std::span(bytes).subspan(4, 2), buffer + 1);
    EXPECT_STREQ(buffer, "#a5ff##");
}

// Every byte value at every position of a group of four, and every tail length.
TEST(Hex, EveryByteValueAtEveryPosition)
{
    std::array<unsigned char, 259> bytes {};
    std::string expected;
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<unsigned char>(i);
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        expected += pair;
    }
    for (std::size_t start = 0; start < 8; ++start)
    {
        for (std::size_t length : {std::size_t {1}, std::size_t {2}, std::size_t {3}, bytes.size() - start})
        {
            EXPECT_EQ(hexOf(std::span(bytes).subspan(start, length)), expected.substr(2 * start, 2 * length))
                << start << " " << length;
        }
    }
}

// Reading back what hexOf writes, and refusing every text that is not exactly its form.
TEST(Hex, BytesOfHexReadsOnlyTheFormHexOfWrites)
{
    std::array<unsigned char, 259> bytes {};
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<unsigned char>(i);
    }
    std::array<unsigned char, 259> back {};
    EXPECT_TRUE(base::utils::bytesOfHex(hexOf(bytes), back));
    EXPECT_EQ(back, bytes);

    const struct
    {
        const char* text;
        const char* why;
    } refused[] = {
        {"00a5f", "one digit short"},
        {"00a5ff0", "one digit over"},
        {"00A5ff", "upper case"},
        {"00a5fg", "not a digit"},
        {"00a5 f", "a blank"},
    };
    for (const auto& c : refused)
    {
        std::array<unsigned char, 3> out {1, 2, 3};
        EXPECT_FALSE(base::utils::bytesOfHex(c.text, out)) << c.why;
        EXPECT_EQ(out, (std::array<unsigned char, 3> {})) << c.why;
    }
}
