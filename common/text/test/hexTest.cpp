#include <gtest/gtest.h>

#include <array>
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
