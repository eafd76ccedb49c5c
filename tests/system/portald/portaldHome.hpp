// PortaldHome, kelto-manager-portald's home for process tests with a fake database daemon.
#pragma once
// kelto-manager-portald's home for process tests: a private configuration
// directory with its TLS files and client.keys, and a fake database daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tv_net/tv_net.h>

#include "daemonHome.hpp"
#include "localSockets.hpp"
#include "privateNetwork.hpp"

namespace portaldtest
{
namespace fs = std::filesystem;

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

class PortaldHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto reason = systemtest::DaemonHome::unavailable(); !reason.empty())
        {
            GTEST_SKIP() << reason;
        }
        for (const char* name : {"portald.pem", "portald-key.pem", "root-ca.pem"})
        {
            std::ofstream(m_config / "certs" / name) << "pem\n";
        }
        std::ofstream(m_config / "client.keys") << "001 web any " << std::string(64, 'a') << "\n";
        // The ports are picked free here; only a namespace of our own keeps another test from taking them before
        // the daemon binds them.
        ASSERT_TRUE(systemtest::enterPrivateNetwork());
        m_port = static_cast<uint16_t>(systemtest::freePort());
        configure(false, "");
    }

    // The configuration file and internal options; everything is then the daemon user's.
    void configure(bool legacy, const std::string& options, const std::string& https = "",
                   const std::string& legacyOptions = "")
    {
        std::ifstream in(KELTO_MINIMAL_CONF);
        std::string conf {std::istreambuf_iterator<char>(in), {}};
        std::string remote;
        if (legacy)
        {
            remote += "<legacy><enabled>yes</enabled><port>" + std::to_string(m_port)
                      + "</port><protocol>tcp,udp</protocol><local_ip>127.0.0.1</local_ip>" + legacyOptions
                      + "</legacy>";
        }
        if (!https.empty())
        {
            remote += "<https>" + https + "</https>";
        }
        if (!remote.empty())
        {
            conf.insert(conf.rfind("</kelto_config>"), "  <remote>" + remote + "</remote>\n");
        }
        std::ofstream(m_config / "kelto-manager.conf") << conf;
        std::ofstream(m_config / "kelto-manager-internal-options.conf") << options;
        ASSERT_TRUE(m_daemon.chownToDaemonUser());
    }

    // The program over the private configuration directory, its home given by -D.
    systemtest::DaemonLaunch launch(const char* program, std::initializer_list<const char*> options = {"-f"}) const
    {
        systemtest::DaemonLaunch launch {program, {options.begin(), options.end()}, m_config};
        launch.arguments.insert(launch.arguments.end(), {"-D", m_home.string(), "-c", KELTO_CONFIG_DIR "/kelto-manager.conf"});
        return launch;
    }

    std::string errors() const { return m_daemon.errors(); }
    bool waitFor(const std::string& text) const { return m_daemon.waitForErrors(text); }

    systemtest::DaemonHome m_daemon {"portald-daemon", {"queue/sockets", "queue/rids", "var/run", "logs", "config/certs"}};
    const fs::path& m_home {m_daemon.path()};
    const fs::path m_config {m_home / "config"};
    uint16_t m_port = 0;
};
} // namespace portaldtest
