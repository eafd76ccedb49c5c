// kelto-manager-portald with its module library on an HTTPS port another process
// holds: the daemon says so and exits instead of running without its listener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "portaldModuleHome.hpp"

using ::testing::HasSubstr;

namespace
{
class PortaldOnATakenPort : public portaldtest::PortaldWithModule
{
protected:
    void SetUp() override
    {
        PortaldWithModule::SetUp();
        if (IsSkipped())
        {
            return;
        }
        // Another process listens on the HTTPS port, as a running copy does (beside
        // the socket that keeps the port picked).
        m_holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ASSERT_EQ(setsockopt(m_holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
        ASSERT_EQ(setsockopt(m_holder, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_https);
        ASSERT_EQ(bind(m_holder, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(m_holder, 4), 0);
    }
    void TearDown() override
    {
        if (m_holder >= 0)
        {
            close(m_holder);
        }
        PortaldWithModule::TearDown();
    }

    // Whether the started daemon has ended, without reaping it.
    bool ended() const
    {
        siginfo_t info {};
        return waitid(P_PID, static_cast<id_t>(m_daemon.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0
               && info.si_pid == m_daemon.pid();
    }

    int m_holder = -1;
};

TEST_F(PortaldOnATakenPort, ExitsWithAnErrorWhenItsListenerCannotBind)
{
    portaldtest::FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    m_daemon.start(launch(KELTO_PORTALD_MODULE_PROGRAM));
    EXPECT_TRUE(systemtest::DaemonHome::waitUntil([this] { return ended(); })) << errors();
    EXPECT_EQ(m_daemon.stop(SIGTERM), 1) << errors();
    EXPECT_THAT(errors(), HasSubstr("Cannot start the HTTPS agent listener on port " + std::to_string(m_https) + "."));
    EXPECT_THAT(errors(), ::testing::Not(HasSubstr("Started (pid:")));
}
} // namespace
