// kelto-manager-portald as a process (with a stand-in module library) over a
// private configuration directory: the option checks, the TLS files, a disabled
// legacy listener, pings over TCP and UDP and a clean stop on SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>

#include <tv_net/tv_net.h>

#include "private_mounts.hpp"

using ::testing::HasSubstr;

namespace
{
namespace fs = std::filesystem;

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The database daemon's socket, answering every request with an empty list.
class FakeDatabase
{
public:
    explicit FakeDatabase(const fs::path& path)
    {
        m_sock = TV_BindUnixDomain(path.c_str(), SOCK_STREAM, 65536);
        chmod(path.c_str(), 0777);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeDatabase()
    {
        m_stop = true;
        m_thread.join();
        close(m_sock);
    }

private:
    void serve()
    {
        while (!m_stop)
        {
            struct pollfd ready {m_sock, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
            {
                continue;
            }
            const int client = accept(m_sock, nullptr, nullptr);
            static char buffer[65537];
            TV_SetRecvTimeout(client, 2, 0);
            while (TV_RecvSecureTCP(client, buffer, 65536) > 0)
            {
                TV_SendSecureTCP(client, 5, "ok []");
            }
            close(client);
        }
    }
    int m_sock = -1;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

class PortaldDaemon : public ::testing::Test
{
protected:
    fs::path m_home;
    fs::path m_config;
    pid_t m_pid = -1;
    uint16_t m_port = 0;

    void SetUp() override
    {
        if (geteuid() != 0 || getpwnam("kelto-manager") == nullptr)
        {
            GTEST_SKIP() << "needs root and the kelto-manager user";
        }
        char pattern[] = "/tmp/portald-daemon-XXXXXX";
        m_home = mkdtemp(pattern);
        fs::permissions(m_home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                    | fs::perms::others_read | fs::perms::others_exec);
        for (const char* dir : {"queue/sockets", "queue/rids", "var/run", "logs", "config/certs"})
        {
            fs::create_directories(m_home / dir);
        }
        m_config = m_home / "config";
        for (const char* name : {"portald.pem", "portald-key.pem", "root-ca.pem"})
        {
            std::ofstream(m_config / "certs" / name) << "pem\n";
        }
        std::ofstream(m_config / "client.keys") << "001 web any " << std::string(64, 'a') << "\n";
        m_port = static_cast<uint16_t>(20000 + getpid() % 20000);
        configure(false, "");
    }
    void TearDown() override
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_home.empty())
        {
            fs::remove_all(m_home);
        }
    }
    void configure(bool legacy, const std::string& options)
    {
        std::string conf = slurp(KELTO_MINIMAL_CONF);
        if (legacy)
        {
            conf.insert(conf.rfind("</kelto_config>"), "  <remote><legacy><enabled>yes</enabled><port>" +
                                                           std::to_string(m_port) +
                                                           "</port><protocol>tcp,udp</protocol><local_ip>127.0.0.1"
                                                           "</local_ip></legacy></remote>\n");
        }
        std::ofstream(m_config / "kelto-manager.conf") << conf;
        std::ofstream(m_config / "kelto-manager-internal-options.conf") << options;
        const std::string chown = "chown -R kelto-manager:kelto-manager '" + m_home.string() + "'";
        ASSERT_EQ(std::system(chown.c_str()), 0);
    }
    pid_t spawn()
    {
        const std::string config = KELTO_CONFIG_DIR "/kelto-manager.conf";
        const pid_t pid = fork();
        if (pid == 0)
        {
            if (!manager_config::test::enterPrivateMounts({m_config, {}, m_home / "scratch"}).empty())
            {
                _exit(126);
            }
            freopen((m_home / "stderr").c_str(), "w", stderr);
            execl(KELTO_PORTALD_PROGRAM, KELTO_PORTALD_PROGRAM, "-f", "-D", m_home.c_str(), "-c", config.c_str(),
                  nullptr);
            _exit(127);
        }
        return pid;
    }
    static int exitStatus(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() const { return slurp(m_home / "stderr"); }
    bool waitFor(const std::string& text) const
    {
        for (int i = 0; i < 400; ++i)
        {
            if (errors().find(text) != std::string::npos)
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    std::vector<fs::path> pidFiles() const
    {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(m_home / "var/run"))
        {
            if (entry.path().extension() == ".pid")
            {
                out.push_back(entry.path());
            }
        }
        return out;
    }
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
        EXPECT_EQ(exitStatus(spawn()), 1) << test.options;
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
        EXPECT_EQ(exitStatus(spawn()), 1) << test.removed;
        EXPECT_THAT(errors(), HasSubstr(test.error)) << test.removed;
    }
    std::ofstream(m_config / "certs/portald.pem") << "pem\n";
    std::ofstream(m_config / "certs/portald-key.pem") << "pem\n";
    configure(false, "");
    EXPECT_EQ(exitStatus(spawn()), 1);
    EXPECT_THAT(errors(), HasSubstr("the CA certificate '" KELTO_CONFIG_DIR
                                    "/certs/root-ca.pem' that portald publishes on /cacerts"));
}

TEST_F(PortaldDaemon, DisabledListenerAndACleanStop)
{
    FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    m_pid = spawn();
    ASSERT_TRUE(waitFor("Legacy listener disabled (remote.legacy.enabled is false).")) << errors();
    EXPECT_TRUE(fs::exists(m_home / "var/run/module.started"));
    EXPECT_EQ(pidFiles().size(), 1u);
    kill(m_pid, SIGTERM);
    EXPECT_EQ(exitStatus(m_pid), 0) << errors();
    m_pid = -1;
    EXPECT_TRUE(fs::exists(m_home / "var/run/module.stopped"));
    EXPECT_TRUE(pidFiles().empty());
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
    FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    m_pid = spawn();
    ASSERT_TRUE(waitFor("Legacy listener disabled")) << errors();
    const fs::path socket = m_home / "queue/sockets/remote.sock";
    EXPECT_EQ(askRemoteSocket(socket, R"({"command":"getconfig","parameters":{"section":"syscheck"}})"),
              R"({"error":7,"message":"Unrecognized or not configured section","data":{}})");
    EXPECT_THAT(askRemoteSocket(socket, R"({"command":"getstats"})"), HasSubstr(R"({"error":0,"message":"ok")"));
    EXPECT_EQ(askRemoteSocket(socket, "001 getconfig client"), "err Legacy delivery disabled");
    kill(m_pid, SIGTERM);
    EXPECT_EQ(exitStatus(m_pid), 0) << errors();
    m_pid = -1;
}

TEST_F(PortaldDaemon, PingsAreAnsweredOverTcpAndUdp)
{
    configure(true, "");
    FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    m_pid = spawn();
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

    kill(m_pid, SIGTERM);
    EXPECT_EQ(exitStatus(m_pid), 0) << errors();
    m_pid = -1;
}
} // namespace
