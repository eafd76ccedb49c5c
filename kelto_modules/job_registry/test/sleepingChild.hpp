// SleepingChild, a child process with an awkward name for the owner identity tests.
#pragma once

#include <csignal>
#include <cstdint>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <job_registry/ownerIdentity.hpp>

namespace job_registry::test
{

// A child that waits until it is killed, named so that its stat line holds ") " inside the command name.
class SleepingChild
{
public:
    SleepingChild()
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(fds[0]);
            const auto before = execution::processStartTime(static_cast<int>(::getpid()));
            ::prctl(PR_SET_NAME, "odd) name (x");
            ::write(fds[1], &before, sizeof(before));
            ::pause();
            std::_Exit(0);
        }
        ::close(fds[1]);
        EXPECT_EQ(::read(fds[0], &m_startTime, sizeof(m_startTime)), static_cast<ssize_t>(sizeof(m_startTime)));
        ::close(fds[0]);
    }
    ~SleepingChild() { stop(); }

    void stop()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    int pid() const { return m_pid; }
    std::uint64_t startTime() const { return m_startTime; }

private:
    pid_t m_pid {-1};
    std::uint64_t m_startTime {0};
};

} // namespace job_registry::test
