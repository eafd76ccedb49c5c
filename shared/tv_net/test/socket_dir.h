// The socket folder fixture of the socket tests: a listener and one connected pair.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <tv_net/tv_net.h>

// A temporary directory holding a listening stream socket and one connected pair.
class SocketDirTest : public ::testing::Test
{
protected:
    std::filesystem::path m_dir;
    int m_listener = -1;
    int m_client = -1;
    int m_server = -1;

    void SetUp() override
    {
        // A writable array, because mkdtemp() puts the chosen name in place of the X characters.
        char templ[] = "/tmp/tv_net_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
    }

    void TearDown() override
    {
        // Runs after a failed ASSERT too. A test that closes one of these itself sets it to -1, or
        // the number would be closed twice.
        for (int fd : {m_listener, m_client, m_server})
        {
            if (fd >= 0)
            {
                close(fd);
            }
        }
        std::filesystem::remove_all(m_dir);
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // The connect succeeds before accept() because the kernel queues it, so no thread is needed. A
    // failed ASSERT in here leaves only this helper, not the test that called it.
    void connectPair()
    {
        const std::string sock = path("kdb.sock");
        m_listener = TV_BindUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
        ASSERT_GE(m_listener, 0);
        m_client = TV_ConnectUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
        ASSERT_GE(m_client, 0);
        m_server = accept(m_listener, nullptr, nullptr);
        ASSERT_GE(m_server, 0);
    }

    void sendRaw(const std::string& bytes) const
    {
        // One write must take all the bytes, so this is for small messages.
        ASSERT_EQ(write(m_client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Waits until all the bytes are there, so ask for no more than was sent.
    std::string readRaw(size_t count) const
    {
        std::string out(count, '\0');
        EXPECT_EQ(tv_recv_all(m_server, out.data(), count), static_cast<ssize_t>(count));
        return out;
    }
};
