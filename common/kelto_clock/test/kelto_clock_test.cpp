// Tests of kelto_clock: null members are the real clock, and a signal ends a pause early.
#include <kelto_clock/kelto_clock.h>

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

#include <gtest/gtest.h>

namespace
{
time_t fixedNow()
{
    return 1000;
}

void onSignal(int) {}
} // namespace

TEST(KeltoClock, NullMembersAreTheRealOnes)
{
    const kelto_clock_t real = kelto_clock_or_real(nullptr);
    EXPECT_EQ(real.now, kelto_clock_real()->now);
    EXPECT_EQ(real.steady_ms, kelto_clock_real()->steady_ms);
    EXPECT_EQ(real.pause_ms, kelto_clock_real()->pause_ms);

    const kelto_clock_t partial {fixedNow, nullptr, nullptr};
    const kelto_clock_t filled = kelto_clock_or_real(&partial);
    EXPECT_EQ(filled.now(), 1000);
    EXPECT_EQ(filled.steady_ms, kelto_clock_real()->steady_ms);
    EXPECT_EQ(filled.pause_ms, kelto_clock_real()->pause_ms);

    const int64_t before = real.steady_ms();
    real.pause_ms(20);
    EXPECT_GE(real.steady_ms() - before, 20);
    EXPECT_LE(real.now() - time(nullptr), 1);
}

// A stop signal must not wait out a long pause: the threads that pause check for a stop after it.
TEST(KeltoClock, ASignalEndsThePauseEarly)
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    const pthread_t pausing = pthread_self();
    std::thread signaller([pausing] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(pausing, SIGUSR1);
    });
    const int64_t before = kelto_clock_real()->steady_ms();
    kelto_clock_real()->pause_ms(10000);
    const int64_t paused = kelto_clock_real()->steady_ms() - before;
    signaller.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(paused, 50);
    EXPECT_LT(paused, 5000);
}
