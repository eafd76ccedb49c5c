// kelto-manager-portald with its module and a crowd of local clients on remote.sock that
// never send a request: with the daemon's descriptors used up it neither spins nor floods
// its log and answers again once they are released; the connections it closes cost a few
// log lines, not one each.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "descriptorExhaustion.hpp"
#include "portaldModuleHome.hpp"

namespace
{
class PortaldLocalCrowd : public portaldtest::PortaldWithModule
{
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        PortaldWithModule::SetUp();
        if (IsSkipped())
        {
            return;
        }
        m_database = std::make_unique<portaldtest::FakeDatabase>(m_home / "queue/sockets/kdb.sock");
        m_daemon.start(launch(KELTO_PORTALD_MODULE_PROGRAM));
        ASSERT_TRUE(m_daemon.waitForPath("queue/sockets/remote.sock")) << errors();
        ASSERT_TRUE(answered(getstats())) << errors();
        // The module started before the descriptors run out.
        ASSERT_TRUE(m_daemon.waitForPath("queue/sockets/remote-admin-http.sock")) << errors();
        ASSERT_EQ(get("/kelto-manager/").status, 200) << errors();
    }

    std::filesystem::path remoteSocket() const { return m_home / "queue/sockets/remote.sock"; }
    std::string getstats() const { return systemtest::askFramed(remoteSocket(), R"({"command":"getstats"})"); }
    static bool answered(const std::string& answer) { return answer.rfind(R"({"error":0,)", 0) == 0; }

    std::unique_ptr<portaldtest::FakeDatabase> m_database;
};

TEST_F(PortaldLocalCrowd, UsedUpDescriptorsCostLittleAndComeBack)
{
    ASSERT_TRUE(systemtest::leaveDescriptors(m_daemon.pid(), 16));
    systemtest::SilentClients crowd;
    crowd.connect([&] { return systemtest::silentLocalConnection(remoteSocket()); }, 200, std::chrono::seconds(3));
    ASSERT_TRUE(waitFor("At accept(): 'Too many open files' (1 failed so far)")) << errors();
    const auto cost = systemtest::costOver(m_daemon.pid(), m_daemon.errorsPath(), std::chrono::seconds(3));
    EXPECT_LT(cost.cores, 0.5);
    EXPECT_LT(cost.linesPerSecond, 20.0);

    crowd.closeAll();
    const auto answer = systemtest::firstAnswer([&] { return getstats(); }, answered, std::chrono::seconds(5));
    EXPECT_TRUE(answered(answer.text)) << answer.text;
    EXPECT_LT(answer.after, std::chrono::seconds(5));
    EXPECT_EQ(get("/kelto-manager/").status, 200);
}

TEST_F(PortaldLocalCrowd, SilentClientsCostAFewLogLines)
{
    systemtest::SilentClients crowd;
    ASSERT_EQ(crowd.connect([&] { return systemtest::silentLocalConnection(remoteSocket()); }, 600,
                            std::chrono::seconds(20)),
              600u);
    // Most give way to newer ones at once, the last ones when their 5 s are over.
    EXPECT_TRUE(crowd.allClosedWithin(std::chrono::seconds(30)));
    const std::string log = errors();
    EXPECT_GE(systemtest::occurrences(log, "At TV_RecvSecureTCP(): 'Connection timed out'"), 1u);
    EXPECT_LE(systemtest::occurrences(log, "At TV_RecvSecureTCP(): 'Connection timed out'"), 3u) << log;
    EXPECT_TRUE(answered(getstats()));
}
} // namespace
