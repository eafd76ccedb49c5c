#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <shared/time_op.h>

namespace
{
TEST(LogTimestamp, LocalTimeYearFirstWithTwoDigitFields)
{
    struct tm local {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    char* text = w_get_timestamp(mktime(&local));
    EXPECT_STREQ(text, "2024/03/05 07:08:09");
    free(text);
}
} // namespace
