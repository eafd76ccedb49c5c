// Tests of the run loop with a fake signal and wait: waiting, stopping the event server and
// the server ending by itself; and of the wait itself, woken by a signal or the server's end.
#include <chrono>
#include <csignal>
#include <thread>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <verdictd/runLoop.hpp>
#include <verdictd/shutdownSignal.hpp>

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
    verdictd::ShutdownWait sleep()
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

TEST(ShutdownWakeTest, SleepsUntilAWakeOrASignal)
{
    verdictd::installSignalHandlers();
    using Clock = std::chrono::steady_clock;
    static constexpr auto LATER = std::chrono::milliseconds(50);

    // One that came before the wait (a signal during the start) ends it at once, and only that wait.
    verdictd::wakeShutdownWait();
    verdictd::wakeShutdownWait();
    auto start = Clock::now();
    verdictd::awaitShutdownWake();
    EXPECT_LT(Clock::now() - start, LATER);

    // The event server's end, from its listener thread.
    start = Clock::now();
    std::thread server(
        [&]
        {
            std::this_thread::sleep_for(LATER);
            verdictd::wakeShutdownWait();
        });
    verdictd::awaitShutdownWake();
    EXPECT_GE(Clock::now() - start, LATER);
    server.join();

    // A shutdown signal, whichever thread takes it.
    std::thread sender(
        []
        {
            std::this_thread::sleep_for(LATER);
            ::kill(::getpid(), SIGTERM);
        });
    start = Clock::now();
    verdictd::awaitShutdownWake();
    EXPECT_GE(Clock::now() - start, LATER);
    EXPECT_EQ(verdictd::shutdownSignal(), SIGTERM);
    sender.join();
}
} // namespace
