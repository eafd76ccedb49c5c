// PortaldWithModule, kelto-manager-portald bound to its module library over TLS.
#pragma once
// kelto-manager-portald bound to libportald_module in a private home, with TLS
// files made with openssl and its HTTPS listener on a port of its own namespace.
#include <csignal>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>

#include <tlsClient.hpp>

#include "portaldHome.hpp"
#include "testCertificates.hpp"

namespace portaldtest
{

class PortaldWithModule : public PortaldHome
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
        configure(false, "", https());
    }

    // The <https> block of the configuration on the test's port: on both families for an IPv6 bind address.
    std::string https() const
    {
        return "<port>" + std::to_string(m_https) + "</port><bind_addr>" + m_bindAddress + "</bind_addr>"
               + (m_bindAddress.find(':') != std::string::npos ? "<dual_stack>yes</dual_stack>" : "");
    }

    int run(std::initializer_list<const char*> options) const
    {
        return m_daemon.run(launch(KELTO_PORTALD_MODULE_PROGRAM, options));
    }

    // Whether the started daemon answers on its agents' port within the time: a file it makes may be the last
    // daemon's, left behind when that one died.
    bool answers(std::chrono::seconds within) const
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (::kill(m_daemon.pid(), 0) == 0 && std::chrono::steady_clock::now() < end)
        {
            portald::http::test::TlsClient client("127.0.0.1", m_https);
            if (client.handshakeOk())
            {
                client.tcp().setReceiveTimeoutMs(5000);
                client.write("GET /kelto-manager/ HTTP/1.1\r\nHost: manager\r\nConnection: close\r\n\r\n");
                if (client.readResponse().status == 200)
                {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    portald::http::test::ParsedResponse get(const std::string& path) const
    {
        portald::http::test::TlsClient client("127.0.0.1", m_https);
        EXPECT_TRUE(client.handshakeOk());
        client.write("GET " + path + " HTTP/1.1\r\nHost: manager\r\nConnection: close\r\n\r\n");
        return client.readResponse();
    }

    uint16_t m_https = 0;
    std::string m_bindAddress = "127.0.0.1";
};

} // namespace portaldtest
