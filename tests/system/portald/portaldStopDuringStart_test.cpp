// kelto-manager-portald with its module stopped by SIGTERM while it starts: at
// points all through the start, from the moment its stop path is set (it has
// written its pid into its PID file) to its running listener, and right as its
// admin socket shows, which is when `make run` takes it for ready. Each ends as
// a stop does.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/wait.h>

#include "portaldModuleHome.hpp"

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls often, a start being a matter of milliseconds: false when the time ran out.
template <typename Condition>
bool soon(Condition condition, std::chrono::seconds within)
{
    const auto until = Clock::now() + within;
    while (!condition())
    {
        if (Clock::now() >= until)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

class PortaldStoppedWhileStarting : public portaldtest::PortaldWithModule
{
protected:
    void TearDown() override
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        PortaldWithModule::TearDown();
    }

    // The exit status of the daemon, -1 for a signal death, -2 when it had not ended within the time.
    int exitWithin(std::chrono::seconds within)
    {
        int status = 0;
        if (!soon([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, within))
        {
            return -2;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t m_pid {-1};
};

TEST_F(PortaldStoppedWhileStarting, ASigtermAnywhereInTheStartExitsAsAStop)
{
    portaldtest::FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    const fs::path admin = m_home / "queue/sockets/remote-admin-http.sock";
    constexpr int kRounds = 80;
    // Even rounds step through the start, 1 ms further each time.
    constexpr auto kStep = std::chrono::microseconds(1000);
    const auto until = Clock::now() + std::chrono::seconds(75);
    int rounds = 0;
    for (int round = 0; round < kRounds && Clock::now() < until; ++round, ++rounds)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        std::error_code ignored;
        fs::remove(admin, ignored);
        m_pid = m_daemon.spawn(launch(KELTO_PORTALD_MODULE_PROGRAM));
        const fs::path pidFile = m_home / ("var/run/kelto-manager-portald-" + std::to_string(m_pid) + ".pid");
        if (round % 2 == 1)
        {
            ASSERT_TRUE(soon([&] { return fs::exists(admin); }, std::chrono::seconds(20))) << errors();
        }
        else
        {
            std::error_code unwritten;
            ASSERT_TRUE(soon([&] { return fs::file_size(pidFile, unwritten) > 0 && !unwritten; },
                             std::chrono::seconds(20)))
                << errors();
            std::this_thread::sleep_for(kStep * (round / 2));
        }
        ::kill(m_pid, SIGTERM);
        ASSERT_EQ(exitWithin(std::chrono::seconds(30)), 0) << errors();
        EXPECT_EQ(errors().find("CRITICAL"), std::string::npos) << errors();
        EXPECT_FALSE(fs::exists(pidFile));
    }
    // A loaded machine runs fewer rounds, not none.
    EXPECT_GE(rounds, 10);
}
} // namespace
