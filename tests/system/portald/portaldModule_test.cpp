// kelto-manager-portald as installed, bound to libportald_module, over TLS
// files made with openssl: the module's own TLS check in test mode, agents
// served over HTTPS beside the daemon, and a clean stop of both on SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <tlsClient.hpp>

#include "portaldHome.hpp"
#include "testCertificates.hpp"

using ::testing::HasSubstr;

namespace
{
namespace fs = std::filesystem;

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class PortaldWithModule : public portaldtest::PortaldHome
{
protected:
    void SetUp() override
    {
        PortaldHome::SetUp();
        if (IsSkipped())
        {
            return;
        }
        ASSERT_TRUE(systemtest::makeCertificates(m_config / "certs"));
        m_https = portald::http::test::freePort();
        configure(false, "", "<port>" + std::to_string(m_https) + "</port><bind_addr>127.0.0.1</bind_addr>");
    }

    int run(std::initializer_list<const char*> options) const
    {
        return m_daemon.run(launch(KELTO_PORTALD_MODULE_PROGRAM, options));
    }

    portald::http::test::ParsedResponse get(const std::string& path) const
    {
        portald::http::test::TlsClient client("127.0.0.1", m_https);
        EXPECT_TRUE(client.handshakeOk());
        client.write("GET " + path + " HTTP/1.1\r\nHost: manager\r\nConnection: close\r\n\r\n");
        return client.readResponse();
    }

    uint16_t m_https = 0;
};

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
