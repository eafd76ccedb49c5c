// Tests of TlsCertificateMonitor's jobs: status runs per interval, refreshes, throwing
// jobs, a second start.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "portald/listener_certs/tlsCertificateMonitor.hpp"

using namespace portald::http;
using namespace std::chrono_literals;

namespace
{

// Polls until the condition holds, for at most two seconds.
template<typename Condition>
bool eventually(Condition condition)
{
    // The steady clock keeps the limit at two seconds even if the system time is changed
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The subject serves as a marker that tells later which run stored the snapshot.
TlsCertificateSnapshot status(const std::string& subject)
{
    TlsCertificateSnapshot snapshot;
    snapshot.leafSubject = subject;
    return snapshot;
}

} // namespace

TEST(TlsCertificateMonitorTest, StatusJobRunsEveryIntervalAndIsNumbered)
{
    TlsCertificateMonitor monitor;
    // A status recorded by hand counts as check number 1, so the job's runs are numbered from 2.
    monitor.record(status("initial"));
    EXPECT_EQ(monitor.snapshot().checkNumber, 1u);
    std::atomic<int> statusRuns {0};
    std::atomic<int> refreshRuns {0};
    monitor.start(
        60ms, [&] { return status("run " + std::to_string(++statusRuns)); }, 10ms, [&] { ++refreshRuns; });
    ASSERT_TRUE(eventually([&] { return statusRuns >= 2; }));
    // About six refreshes fit into one 60 ms interval; asking for two in all leaves room for a
    // slow machine.
    EXPECT_GE(refreshRuns.load(), 2);
    // The job raises statusRuns before its result is stored. Reading while the thread still runs
    // could pair a new count with the previous snapshot.
    monitor.stop();
    const TlsCertificateSnapshot last = monitor.snapshot();
    EXPECT_EQ(last.leafSubject, "run " + std::to_string(statusRuns.load()));
    EXPECT_EQ(last.checkNumber, 1u + statusRuns.load());
}

TEST(TlsCertificateMonitorTest, RefreshIntervalNotShorterThanTheCheckRunsStatusOnly)
{
    // One value equal to the 20 ms check interval, one zero and one longer; none of them may start
    // the refresh job.
    for (const auto refresh : {20ms, 0ms, 50ms})
    {
        TlsCertificateMonitor monitor;
        std::atomic<int> statusRuns {0};
        std::atomic<int> refreshRuns {0};
        monitor.start(
            20ms, [&] { ++statusRuns; return TlsCertificateSnapshot {}; }, refresh, [&] { ++refreshRuns; });
        ASSERT_TRUE(eventually([&] { return statusRuns >= 3; }));
        monitor.stop();
        EXPECT_EQ(refreshRuns.load(), 0);
    }
}

TEST(TlsCertificateMonitorTest, ThrowingStatusJobKeepsTheLastStatusAndRunsAgain)
{
    TlsCertificateMonitor monitor;
    monitor.record(status("kept"));
    std::atomic<int> runs {0};
    std::atomic<int> refreshRuns {0};
    // One job throws a standard exception, the other a plain int. Both must be caught on the
    // thread, because an exception that leaves a thread function ends the process.
    monitor.start(
        15ms, [&]() -> TlsCertificateSnapshot { ++runs; throw std::runtime_error("bad"); }, 5ms,
        [&] { ++refreshRuns; throw 7; });
    ASSERT_TRUE(eventually([&] { return runs >= 3 && refreshRuns >= 3; }));
    monitor.stop();
    EXPECT_EQ(monitor.snapshot().leafSubject, "kept");
    // Failed runs are not numbered: after three or more of them the count is still the 1 from
    // record.
    EXPECT_EQ(monitor.snapshot().checkNumber, 1u);
}

TEST(TlsCertificateMonitorTest, SecondStartKeepsTheFirstThread)
{
    TlsCertificateMonitor monitor;
    std::atomic<int> first {0};
    std::atomic<int> second {0};
    monitor.start(10ms, [&] { ++first; return TlsCertificateSnapshot {}; }, 0ms, nullptr);
    // While the first thread runs, this call must change nothing, so its job is never run.
    monitor.start(10ms, [&] { ++second; return TlsCertificateSnapshot {}; }, 0ms, nullptr);
    ASSERT_TRUE(eventually([&] { return first >= 3; }));
    monitor.stop();
    EXPECT_EQ(second.load(), 0);

    // A stopped monitor starts a new thread.
    monitor.start(10ms, [&] { ++second; return TlsCertificateSnapshot {}; }, 0ms, nullptr);
    EXPECT_TRUE(eventually([&] { return second >= 1; }));
}

TEST(TlsCertificateMonitorTest, StopIsQuickAndHarmlessInEveryState)
{
    TlsCertificateMonitor idle;
    const auto before = std::chrono::steady_clock::now();
    idle.stop();
    idle.stop();

    TlsCertificateMonitor waiting;
    // With waits of hours, stop can return in time only if it wakes the thread.
    waiting.start(24h, [] { return TlsCertificateSnapshot {}; }, 1h, [] {});
    waiting.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

    TlsCertificateMonitor refused;
    std::atomic<int> runs {0};
    // A zero interval and a null job are both refused. The 30 ms sleep gives a wrongly started job
    // time to show up in runs.
    refused.start(0ms, [&] { ++runs; return TlsCertificateSnapshot {}; }, 0ms, nullptr);
    refused.start(10ms, nullptr, 0ms, nullptr);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(runs.load(), 0);
}
