// Tests of the run loop with a fake signal and sleep: waiting, stopping the event server,
// the server ending by itself, and whole poll intervals.
#include <cerrno>
#include <chrono>
#include <csignal>

#include <sys/time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <verdictd/runLoop.hpp>

#include "logCapture.hpp"

namespace
{
using ::testing::HasSubstr;
using ::testing::Not;
using verdictd::LoopEnd;
using RunLoopTest = verdictd::test::LogCaptureTest;

// A signal flag that turns to `signal` after `polls` sleeps.
struct FakeTime
{
    int polls;
    int signal;
    int slept {0};

    verdictd::SignalReader reader()
    {
        return [this] { return slept >= polls ? signal : 0; };
    }
    verdictd::PollSleep sleep()
    {
        return [this] { ++slept; };
    }
};

TEST_F(RunLoopTest, WithoutEventProcessingWaitsForTheSignal)
{
    FakeTime time {3, SIGINT};
    const auto end = verdictd::waitForShutdown(time.reader(), time.sleep());
    EXPECT_EQ(end, LoopEnd::Signal);
    EXPECT_EQ(time.slept, 3);
    EXPECT_EQ(verdictd::exitStatus(end), 0);
    EXPECT_THAT(taken(), HasSubstr("Shutdown requested (signal: 2), stopping the engine"));

    // A signal already received at the start ends the loop without sleeping.
    FakeTime early {0, SIGTERM};
    EXPECT_EQ(verdictd::waitForShutdown(early.reader(), early.sleep()), LoopEnd::Signal);
    EXPECT_EQ(early.slept, 0);
}

TEST_F(RunLoopTest, SignalStopsTheEventServer)
{
    FakeTime time {2, SIGTERM};
    bool running = true;
    int stops = 0;
    const verdictd::EventServerControl server {[&] { return running; },
                                               [&] {
                                                   ++stops;
                                                   running = false;
                                               }};
    const auto end = verdictd::waitForShutdown(server, time.reader(), time.sleep());
    EXPECT_EQ(end, LoopEnd::Signal);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(verdictd::exitStatus(end), 0);
    const auto log = taken();
    EXPECT_THAT(log, HasSubstr("Shutdown requested (signal: 15), stopping the engine"));
}

TEST_F(RunLoopTest, EventServerEndingByItselfIsAFailure)
{
    FakeTime time {1000, 0};
    int polls = 0;
    int stops = 0;
    const verdictd::EventServerControl server {[&] { return ++polls <= 3; }, [&] { ++stops; }};
    const auto end = verdictd::waitForShutdown(server, time.reader(), time.sleep());
    EXPECT_EQ(end, LoopEnd::EventServerStopped);
    EXPECT_EQ(stops, 0);
    EXPECT_NE(verdictd::exitStatus(end), 0);
    EXPECT_THAT(taken(), Not(HasSubstr("Shutdown requested")));
}

extern "C" void ignoreAlarm(int) {}

TEST(PollIntervalTest, ASignalDoesNotShortenTheSleep)
{
    struct sigaction action {};
    action.sa_handler = ignoreAlarm;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    const itimerval timer {{0, 0}, {0, 20'000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    const auto start = std::chrono::steady_clock::now();
    verdictd::sleepPollInterval();
    const auto slept = std::chrono::steady_clock::now() - start;

    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(slept, std::chrono::milliseconds(100));
}
} // namespace
