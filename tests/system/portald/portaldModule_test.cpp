// kelto-manager-portald as installed, bound to libportald_module, over TLS
// files made with openssl: the module's own TLS check in test mode, agents
// served over HTTPS beside the daemon, and a clean stop of both on SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <portald/testsupport/processMemory.hpp>
#include <tlsClient.hpp>

#include "portaldModuleHome.hpp"

using ::testing::HasSubstr;

namespace
{
namespace fs = std::filesystem;

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using portaldtest::PortaldWithModule;

TEST_F(PortaldWithModule, BodiesWithoutCredentialsDoNotGrowTheDaemon)
{
    std::signal(SIGPIPE, SIG_IGN);
    constexpr uint64_t kBudget = 32 * 1024 * 1024;
    configure(false, "portald.max_inflight_bytes=" + std::to_string(kBudget) + "\n", https());
    portaldtest::FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    m_daemon.start(launch(KELTO_PORTALD_MODULE_PROGRAM));
    ASSERT_TRUE(m_daemon.waitForPath("queue/sockets/remote-admin-http.sock")) << errors();
    ASSERT_EQ(get("/kelto-manager/").status, 200);
    const pid_t pid = m_daemon.pid();
    const uint64_t baseline = portald::testsupport::processMemory("VmRSS", pid);

    // 200 connections with a forged token, each sending the 10 MiB body it announces.
    std::vector<std::unique_ptr<portald::http::test::TlsClient>> attackers;
    for (int i = 0; i < 200; ++i)
    {
        attackers.push_back(
            std::make_unique<portald::http::test::TlsClient>("127.0.0.1", m_https, std::nullopt, 0, "", false));
        ASSERT_TRUE(attackers.back()->handshakeOk());
    }
    // All but the last byte first, so that whatever a server keeps of them is kept at once.
    const std::string body(10 * 1024 * 1024 - 1, 'x');
    for (auto& attacker : attackers)
    {
        attacker->write("POST /kelto-manager/stateless HTTP/1.1\r\nHost: manager\r\nprotocol-version: 1\r\n"
                        "Authorization: Bearer forged.forged.forged\r\nContent-Length: " +
                        std::to_string(body.size() + 1) + "\r\n\r\n");
        attacker->write(body);
    }
    for (auto& attacker : attackers)
    {
        attacker->write("x");
    }
    // An agent is served meanwhile.
    EXPECT_EQ(get("/kelto-manager/").status, 200);
    for (auto& attacker : attackers)
    {
        attacker->tcp().setReceiveTimeoutMs(1000);
        EXPECT_TRUE(attacker->tcp().closedByPeer());
    }
    attackers.clear();
    const uint64_t peak = portald::testsupport::processMemory("VmHWM", pid);
    const uint64_t after = portald::testsupport::processMemory("VmRSS", pid);
    std::printf("portald resident: %llu KiB before, %llu KiB peak, %llu KiB after\n",
                static_cast<unsigned long long>(baseline / 1024), static_cast<unsigned long long>(peak / 1024),
                static_cast<unsigned long long>(after / 1024));
#if !defined(__SANITIZE_ADDRESS__)
    // The budget bounds what requests hold; 64 MiB covers 200 TLS sessions and the allocator's slack. (The
    // sanitizers' quarantine keeps freed memory resident, so the bound is for the real allocator.)
    EXPECT_LE(peak, baseline + kBudget + 64 * 1024 * 1024);
#endif
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

TEST_F(PortaldWithModule, TestModeChecksTheTlsMaterialWithTheModule)
{
    EXPECT_EQ(run({"-t"}), 0) << errors();

    // A key that is not the certificate's, then a certificate that is no PEM at all.
    const fs::path key = m_config / "certs/portald-key.pem";
    const std::string kept = slurp(key);
    fs::copy_file(m_config / "certs/ca.key", key, fs::copy_options::overwrite_existing);
    EXPECT_EQ(run({"-t"}), 1);
    EXPECT_THAT(errors(), HasSubstr("Cannot start the HTTPS agent listener: "));
    std::ofstream(key) << kept;
    std::ofstream(m_config / "certs/portald.pem") << "pem\n";
    EXPECT_EQ(run({"-t"}), 1);
    EXPECT_THAT(errors(), HasSubstr("Cannot start the HTTPS agent listener: "));
    EXPECT_TRUE(m_daemon.pidFiles().empty());
}

TEST_F(PortaldWithModule, ServesAgentsOverHttpsAndStopsCleanly)
{
    portaldtest::FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    m_daemon.start(launch(KELTO_PORTALD_MODULE_PROGRAM));
    ASSERT_TRUE(m_daemon.waitForPath("queue/sockets/remote-admin-http.sock")) << errors();
    EXPECT_TRUE(waitFor("Legacy listener disabled (remote.legacy.enabled is false).")) << errors();

    const auto live = get("/kelto-manager/");
    EXPECT_EQ(live.status, 200) << live.head;
    EXPECT_EQ(live.body, R"({"status":"ok","module":"portald"})");
    const auto cacerts = get("/kelto-manager/cacerts");
    EXPECT_EQ(cacerts.status, 200) << cacerts.head;
    EXPECT_EQ(cacerts.body, slurp(m_config / "certs/root-ca.pem"));
    EXPECT_EQ(m_daemon.pidFiles().size(), 1u);

    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    EXPECT_THAT(errors(), HasSubstr("portald module stopped.")) << errors();
    EXPECT_TRUE(m_daemon.pidFiles().empty());
    portald::http::test::TcpConnection refused("127.0.0.1", m_https);
    EXPECT_FALSE(refused.connected());
}
} // namespace
