// Test of boundedLogText: controls, backslashes and UTF-8 escaped, the text cut at 128 bytes.
#include <gtest/gtest.h>

#include <string>

#include <line_format/logText.hpp>

TEST(BoundedLogText, PrintableFormCutAt128Bytes)
{
    // A real line feed and the two characters "\n" log apart; C1 controls and UTF-8 bytes never reach a terminal.
    EXPECT_EQ(portald::common::boundedLogText("a\nb\\n\x01\x7f\x9b\xc2\x9b"), R"(a\x0ab\x5cn\x01\x7f\x9b\xc2\x9b)");
    EXPECT_EQ(portald::common::boundedLogText(std::string(129, 'a')), std::string(128, 'a') + "...");
    EXPECT_EQ(portald::common::boundedLogText(std::string(128, 'a')), std::string(128, 'a'));
}
