// UnixServerTest, the fixture of an httplib server on a Unix socket for the client tests.
#pragma once
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include <testkit/temporaryDirectory.hpp>

// A peer on a Unix socket: a test sets its routes in SetUp, then calls listen().
class UnixServerTest : public ::testing::Test
{
protected:
    void listen()
    {
        m_server.set_address_family(AF_UNIX);
        ASSERT_TRUE(m_server.bind_to_port(m_socket, 80));
        // Bound means listening: a connect made before the loop runs waits in the backlog.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    void TearDown() override
    {
        if (!m_thread.joinable())
        {
            return;
        }
        // A stop before the loop runs would be lost.
        while (!m_server.is_running())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_server.stop();
        m_thread.join();
    }

    testkit::TemporaryDirectory m_dir {"uds-http-client"};
    std::string m_socket {m_dir / "peer.sock"};
    httplib::Server m_server;
    std::thread m_thread;
};
