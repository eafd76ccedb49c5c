// Tests of TV_AcceptPause: the pause per error, the throttled line and its count, tags.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include <tv_net/accept_pause.h>

namespace
{
constexpr std::int64_t kMs = 1'000'000;

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    {
        ++count;
    }
    return count;
}
} // namespace

// Only descriptor exhaustion asks the caller to let a connection go; every failure pauses the
// listener for 100 ms; an interrupted or empty accept is no failure.
TEST(AcceptPauseTest, EachErrorPausesAndOnlyExhaustionLetsAConnectionGo)
{
    struct Case
    {
        int error;
        bool letGo;
        int pauseMs;
    };
    const Case cases[] {
        {EMFILE, true, 100},       {ENFILE, true, 100}, {ECONNABORTED, false, 100},
        {ENOBUFS, false, 100},     {EINTR, false, 0},   {EAGAIN, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        std::int64_t now = 5000 * kMs;
        TV_AcceptPause pause("At accept(): '%s'", [&] { return now; });
        EXPECT_EQ(pause.pauseLeftMs(), 0);
        EXPECT_EQ(pause.failed(c.error), c.letGo);
        EXPECT_EQ(pause.pauseLeftMs(), c.pauseMs);
        now += 60 * kMs;
        EXPECT_EQ(pause.pauseLeftMs(), c.pauseMs == 0 ? 0 : 40);
        now += 40 * kMs;
        EXPECT_EQ(pause.pauseLeftMs(), 0);
    }
}

// A listener that keeps failing logs once, and once per 90 s after that with the count.
TEST(AcceptPauseTest, FailuresAreLoggedOncePerIntervalWithTheirCount)
{
    std::int64_t now = 5000 * kMs;
    TV_AcceptPause pause("At accept(): '%s'", [&] { return now; });
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i)
    {
        pause.failed(EMFILE);
        now += 100 * kMs;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // 100 s of failures: the first, and the 900 of the next 90 s.
    EXPECT_EQ(occurrences(log, "At accept(): 'Too many open files' ("), 2U) << log;
    EXPECT_NE(log.find("At accept(): 'Too many open files' (1 failed so far)"), std::string::npos) << log;
    EXPECT_NE(log.find("At accept(): 'Too many open files' (900 failed in the last 90 s)"), std::string::npos) << log;
}

// A server with a log tag of its own keeps it on its accept line.
TEST(AcceptPauseTest, ATaggedServerLogsUnderItsTag)
{
    std::int64_t now = 5000 * kMs;
    TV_AcceptPause pause("At accept(): %s", [&] { return now; }, "some-daemon:control");
    testing::internal::CaptureStderr();
    pause.failed(ENFILE);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("some-daemon:control"), std::string::npos) << log;
    EXPECT_NE(log.find("At accept(): Too many open files in system (1 failed so far)"), std::string::npos) << log;
}
