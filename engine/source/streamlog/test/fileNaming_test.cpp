// Tests of channel file naming: every placeholder expanded and only own files recognised.
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "fileNaming.hpp"

using streamlog::FileNaming;

namespace
{
// Setting TZ and calling tzset makes local time equal UTC for the whole process, so the expected
// names hold on a machine in any zone. The setting outlasts the call.
std::chrono::system_clock::time_point utc(int64_t seconds)
{
    setenv("TZ", "UTC", 1);
    tzset();
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}
} // namespace

TEST(FileNaming, ExpandsEveryPlaceholder)
{
    const auto march3 = utc(1740996000); // 2025-03-03 10:00:00
    EXPECT_EQ(FileNaming("${YYYY}/${MMM}/kelto-${name}-${DD}-${counter}", "events", "log", true).generate(march3, 0),
              "2025/Mar/kelto-events-03-0.log");
    // With false as the last constructor argument, ${counter} stays in the name as text although 4
    // is passed. The other fields run together as 25, 03, 03 and 10.
    EXPECT_EQ(FileNaming("${YY}${MM}${DD}${HH}-${counter}", "e", "json", false).generate(march3, 4),
              "25030310-${counter}.json");
    // 2105-01-01 00:00:00: one digit for ${YY}.
    EXPECT_EQ(FileNaming("${YY}-${MM}", "e", "log", false).generate(utc(4260211200), 0), "5-01.log");
}

TEST(FileNaming, RecognisesOnlyItsOwnFiles)
{
    const FileNaming daily("${YYYY}/${MMM}/kelto-${name}-${DD}", "ev", "log", false);
    // The pattern has no counter, yet a number before the extension and a trailing .gz still count
    // as own.
    for (const auto* own : {"2025/Mar/kelto-ev-03.log", "2025/Mar/kelto-ev-03.log.gz", "2025/Mar/kelto-ev-03-2.log",
                            "2025/Mar/kelto-ev-03-2.log.gz"})
    {
        EXPECT_TRUE(daily.produces(own)) << own;
    }
    for (const auto* foreign : {"ev.log", "2025/Mar/kelto-ev-3.log", "2025/Foo/kelto-ev-03.log",
                                "2025/Mar/kelto-other-03.log", "2025/Mar/kelto-ev-03.json", "2025/Mar/kelto-ev-03.log.bak"})
    {
        EXPECT_FALSE(daily.produces(foreign)) << foreign;
    }
    // The dot must match literally, so "xa03" fails. Here 12 is the counter, and a further "-1" is
    // refused.
    const FileNaming sized("x.${DD}-${counter}", "ev", "log", true);
    EXPECT_TRUE(sized.produces("x.03-12.log"));
    EXPECT_FALSE(sized.produces("xa03-12.log"));
    EXPECT_FALSE(sized.produces("x.03-12-1.log"));

    // The path "a/" does not fit the pattern, so the comparison is with the name given.
    EXPECT_TRUE(daily.isVariant("a/kelto-ev-03-7.log", "a/kelto-ev-03.log"));
    EXPECT_FALSE(daily.isVariant("a/kelto-ev-03-x.log", "a/kelto-ev-03.log"));
    EXPECT_EQ(daily.withSuffix("a/kelto-ev-03.log", 2), "a/kelto-ev-03-2.log");
}
