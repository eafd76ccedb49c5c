// Tests of the rejected-batch warning: one per minute, with the count it suppressed.
#include "rejectedBatchLog.hpp"

#include "fixture.hpp"

namespace
{
using ::testing::HasSubstr;
using ::testing::Not;

TEST(RejectedBatchLogTest, OneWarningPerMinuteWithTheSuppressedCount)
{
    int64_t now = 0;
    api::event::RejectedBatchLog log([&] { return now; });
    const auto report = [&](const char* message)
    {
        ::testing::internal::CaptureStderr();
        log.report(message, "test");
        return ::testing::internal::GetCapturedStderr();
    };
    constexpr int64_t SECOND = 1'000'000'000;

    EXPECT_THAT(report("first"), HasSubstr("[API::Event] Failed to parse request: 'first'\n"));
    now = 10 * SECOND;
    EXPECT_EQ(report("second"), "");
    now = 60 * SECOND - 1;
    EXPECT_EQ(report("third"), "");
    now = 60 * SECOND;
    EXPECT_THAT(report("fourth"),
                HasSubstr("[API::Event] Failed to parse request: 'fourth' (2 more requests rejected since the "
                          "previous report)"));
    // The window starts at each report, and the count starts again.
    now = 119 * SECOND;
    EXPECT_EQ(report("fifth"), "");
    now = 200 * SECOND;
    const auto sixth = report("sixth");
    EXPECT_THAT(sixth, HasSubstr("'sixth' (1 more requests rejected"));
    now = 300 * SECOND;
    EXPECT_THAT(report("seventh"), Not(HasSubstr("more requests")));
}
} // namespace
