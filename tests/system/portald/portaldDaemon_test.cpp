// kelto-manager-portald as a process (with a stand-in module library) over a
// private configuration directory: the option checks, the TLS files, a disabled
// legacy listener, pings over TCP and UDP and a clean stop on SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "portaldHome.hpp"

using ::testing::HasSubstr;

namespace
{
namespace fs = std::filesystem;

class PortaldDaemon : public portaldtest::PortaldHome
{
protected:
    int run() const { return m_daemon.run(launch(KELTO_PORTALD_PROGRAM)); }
    void start() { m_daemon.start(launch(KELTO_PORTALD_PROGRAM)); }
};

TEST_F(PortaldDaemon, RefusedOptionsStopTheStart)
{
    struct Case
    {
        const char* options;
        const char* error;
    };
    const Case cases[] {
        {"portald.receive_chunk=100\n", "Invalid definition for portald.receive_chunk: '100'"},
        {"portald.queue_max_bytes=1023\n", "portald.queue_max_bytes (1023) is below the minimum of 1024 bytes."},
        {"portald.worker_pool=2\nportald.verify_msg_id=1\n",
         "Message id verification can't be guaranteed when worker_pool is greater than 1."},
    };
    for (const Case& test : cases)
    {
        configure(true, test.options);
        EXPECT_EQ(run(), 1) << test.options;
        EXPECT_THAT(errors(), HasSubstr(test.error));
    }
}

TEST_F(PortaldDaemon, EachMissingTlsFileIsNamed)
{
    struct Case
    {
        const char* removed;
        const char* error;
    };
    const Case cases[] {
        {"portald-key.pem", "the TLS private key '" KELTO_CONFIG_DIR "/certs/portald-key.pem' is missing"},
        {"portald.pem", "the TLS certificate '" KELTO_CONFIG_DIR "/certs/portald.pem' and private key"},
        {"root-ca.pem", "Cannot start the HTTPS agent listener: the TLS certificate"},
    };
    for (const Case& test : cases)
    {
        fs::remove(m_config / "certs" / test.removed);
        EXPECT_EQ(run(), 1) << test.removed;
        EXPECT_THAT(errors(), HasSubstr(test.error)) << test.removed;
    }
    std::ofstream(m_config / "certs/portald.pem") << "pem\n";
    std::ofstream(m_config / "certs/portald-key.pem") << "pem\n";
    configure(false, "");
    EXPECT_EQ(run(), 1);
    EXPECT_THAT(errors(), HasSubstr("the CA certificate '" KELTO_CONFIG_DIR
                                    "/certs/root-ca.pem' that portald publishes on /cacerts"));
}

TEST_F(PortaldDaemon, DisabledListenerAndACleanStop)
{
    portaldtest::FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    start();
    ASSERT_TRUE(waitFor("Legacy listener disabled (remote.legacy.enabled is false).")) << errors();
    EXPECT_TRUE(fs::exists(m_home / "var/run/module.started"));
    EXPECT_EQ(m_daemon.pidFiles().size(), 1u);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    EXPECT_TRUE(fs::exists(m_home / "var/run/module.stopped"));
    EXPECT_TRUE(m_daemon.pidFiles().empty());
}

// One framed request on remote.sock and its framed answer.
std::string askRemoteSocket(const fs::path& path, const std::string& request)
{
    int sock = -1;
    for (int i = 0; i < 200 && sock < 0; ++i)
    {
        sock = TV_ConnectUnixDomain(path.c_str(), SOCK_STREAM, 65536);
        if (sock < 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    if (sock < 0)
    {
        return "no connection";
    }
    TV_SetRecvTimeout(sock, 5, 0);
    TV_SendSecureTCP(sock, static_cast<uint32_t>(request.size()), request.data());
    std::string answer(65537, '\0');
    const int got = TV_RecvSecureTCP(sock, answer.data(), 65536);
    close(sock);
    answer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return answer;
}

TEST_F(PortaldDaemon, LocalCommandSocketServesWithTheListenerDisabled)
{
    portaldtest::FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    start();
    ASSERT_TRUE(waitFor("Legacy listener disabled")) << errors();
    const fs::path socket = m_home / "queue/sockets/remote.sock";
    EXPECT_EQ(askRemoteSocket(socket, R"({"command":"getconfig","parameters":{"section":"syscheck"}})"),
              R"({"error":7,"message":"Unrecognized or not configured section","data":{}})");
    EXPECT_THAT(askRemoteSocket(socket, R"({"command":"getstats"})"), HasSubstr(R"({"error":0,"message":"ok")"));
    EXPECT_EQ(askRemoteSocket(socket, "001 getconfig client"), "err Legacy delivery disabled");
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    EXPECT_FALSE(fs::exists(socket));
}

TEST_F(PortaldDaemon, FiftyStalledLocalClientsDelayNoOtherRequest)
{
    portaldtest::FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    start();
    ASSERT_TRUE(waitFor("Legacy listener disabled")) << errors();
    const fs::path socket = m_home / "queue/sockets/remote.sock";
    ASSERT_THAT(askRemoteSocket(socket, R"({"command":"getstats"})"), HasSubstr(R"({"error":0,)"));
    std::vector<int> stalled;
    for (int i = 0; i < 50; ++i)
    {
        stalled.push_back(TV_ConnectUnixDomain(socket.c_str(), SOCK_STREAM, 65536));
        ASSERT_GE(stalled.back(), 0);
        // Half a header, or a header and part of its request.
        const uint32_t length = 22;
        std::string part(reinterpret_cast<const char*>(&length), 4);
        part = i % 2 == 0 ? part.substr(0, 2) : part + R"({"command")";
        ASSERT_EQ(write(stalled.back(), part.data(), part.size()), static_cast<ssize_t>(part.size()));
    }
    // Each stalled one may keep its place for five seconds; the whole request is answered
    // within the client's own five, where one connection at a time took fifty times five.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(askRemoteSocket(socket, R"({"command":"getstats"})"), HasSubstr(R"({"error":0,)"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    for (const int fd : stalled)
    {
        close(fd);
    }
}

TEST_F(PortaldDaemon, LocalTextRequestsReachTheRelayWithTheListenerOn)
{
    configure(true, "");
    portaldtest::FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    start();
    ASSERT_TRUE(waitFor("(secure).")) << errors();
    const fs::path socket = m_home / "queue/sockets/remote.sock";
    EXPECT_EQ(askRemoteSocket(socket, "001"), "err Request has no agent id");
    EXPECT_EQ(askRemoteSocket(socket, "404 getconfig client"), "err Agent not found");
    // The key file is read after the start line is logged.
    std::string answer;
    for (int i = 0; i < 100 && (answer = askRemoteSocket(socket, "001 getconfig client")) == "err Agent not found"; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answer, "err Cannot send request") << "never connected";
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

TEST_F(PortaldDaemon, PingsAreAnsweredOverTcpAndUdp)
{
    configure(true, "");
    portaldtest::FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    start();
    ASSERT_TRUE(waitFor("(secure).")) << errors();
    EXPECT_THAT(errors(), HasSubstr("Listening on port " + std::to_string(m_port) + "/TCP,UDP (secure)."));
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    struct timeval wait {5, 0};

    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(tcp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ASSERT_EQ(connect(tcp, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    const char ping[] = "\x05\x00\x00\x00#ping";
    ASSERT_EQ(write(tcp, ping, 9), 9);
    char answer[16] = {};
    ASSERT_EQ(recv(tcp, answer, 9, MSG_WAITALL), 9);
    EXPECT_EQ(std::string(answer, 9), std::string("\x05\x00\x00\x00#pong", 9));
    close(tcp);

    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ASSERT_EQ(sendto(udp, "#ping", 5, 0, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 5);
    EXPECT_EQ(recv(udp, answer, sizeof answer, 0), 5);
    EXPECT_EQ(std::string(answer, 5), "#pong");
    close(udp);

    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
} // namespace
