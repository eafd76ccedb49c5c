/*
 * Checks that control bytes are escaped, a backslash and byte 0xff stay, and "..." appears from
 * 129 bytes on.
 */
#include <gtest/gtest.h>

#include <string>

#include <portald_common/logText.hpp>

TEST(BoundedLogText, ManagerLogFormCutAt128Bytes)
{
    EXPECT_EQ(portald::common::boundedLogText("a\nb\\\x01\x7f\xff"), "a\\nb\\\\x01\\x7f\xff");
    EXPECT_EQ(portald::common::boundedLogText(std::string(129, 'a')), std::string(128, 'a') + "...");
    EXPECT_EQ(portald::common::boundedLogText(std::string(128, 'a')), std::string(128, 'a'));
}
