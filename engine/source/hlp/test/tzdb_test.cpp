// Tests of the time-zone set-up: the system database loads quietly, and unhonoured
// settings give one warning line.
#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <date/tz.h>

#include <hlp/tzdb.hpp>
#include <testutils/logCapture.hpp>

namespace
{
using ::testing::HasSubstr;

using InitTZDB = testutils::LogCapture;

TEST_F(InitTZDB, SystemDatabaseLoadsQuietly)
{
    hlp::initTZDB("/usr/share/zoneinfo/", false, "");
    EXPECT_EQ(taken(), "");
    EXPECT_NO_THROW(date::locate_zone("Europe/Madrid"));
}

TEST_F(InitTZDB, SettingsThatCannotBeHonouredAreOneLine)
{
    hlp::initTZDB("/var/lib/tzdb/iana", true, "2024a");
    const auto text = taken();
    EXPECT_THAT(text, HasSubstr("WARNING"));
    EXPECT_THAT(text,
                HasSubstr("[hlp::timezone] Using the system timezone database '/usr/share/zoneinfo'; not available and "
                          "ignored: database path '/var/lib/tzdb/iana', auto-update, forced version '2024a'"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_NO_THROW(date::locate_zone("America/New_York"));

    // The engine's default directory alone is only worth an informative line.
    hlp::initTZDB("/opt/home/data/tzdb/iana", false, "");
    const auto pathOnly = taken();
    EXPECT_THAT(pathOnly, HasSubstr("INFO"));
    EXPECT_THAT(pathOnly, HasSubstr("ignored: database path '/opt/home/data/tzdb/iana'"));
}
} // namespace
