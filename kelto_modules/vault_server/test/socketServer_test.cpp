// Tests of SocketServer, the size-header server the key store runs on, with an echo.
#include <algorithm>
#include <fstream>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frameClient.hpp"
#include "socket_utils/epollWrapper.hpp"
#include "socket_utils/osPrimitives.hpp"
#include "socket_utils/sizeHeaderProtocol.hpp"
#include "socket_utils/socketServer.hpp"
#include "tempDir.hpp"

using Server = SocketServer<Socket<OSPrimitives, SizeHeaderProtocol>, EpollWrapper>;
using ::testing::HasSubstr;

namespace
{
// Answers every frame with its payload reversed; what the socket can't take is flushed later.
void startEchoServer(Server& server)
{
    server.listen(
        [&server](int fd, const char* data, unsigned int size, const char* header, unsigned int headerSize)
        {
            EXPECT_EQ(header, nullptr);
            EXPECT_EQ(headerSize, 0U);
            std::string answer(data, size);
            std::reverse(answer.begin(), answer.end());
            try
            {
                server.getClient(fd)->send(answer.data(), static_cast<uint32_t>(answer.size()));
            }
            catch (const std::exception&)
            {
                server.watchClient(fd, EPOLLIN | EPOLLOUT);
            }
        });
}

std::vector<std::string> entriesOf(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
    {
        names.push_back(entry.path().filename().string());
    }
    return names;
}
} // namespace

class SocketServerTest : public ::testing::Test
{
protected:
    TempDir m_dir;
    std::string m_path = (m_dir.path() / "sockets" / "test.sock").string();
};

TEST_F(SocketServerTest, PublishesOnlyTheFinishedSocketAndAnswersFrames)
{
    Server server(m_path);
    startEchoServer(server);

    struct stat info {};
    ASSERT_EQ(::lstat(m_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0660U);
    EXPECT_EQ(entriesOf(m_dir.path() / "sockets"), std::vector<std::string> {"test.sock"});

    FrameClient client(m_path);
    EXPECT_EQ(client.request("abc"), "cba");
    EXPECT_EQ(client.request(""), "");
    const std::string large(200000, 'x');
    EXPECT_TRUE(client.request(large + "y") == "y" + large);
    client.sendFrame("12");
    client.sendFrame("34");
    EXPECT_EQ(client.readFrame(), "21");
    EXPECT_EQ(client.readFrame(), "43");
}

TEST_F(SocketServerTest, AnswerTheSocketCannotTakeIsQueuedAndFlushed)
{
    Server server(m_path);
    startEchoServer(server);
    FrameClient client(m_path);
    const std::string large(8 * 1024 * 1024, 'z');
    client.sendFrame(large);
    client.sendFrame("ab");
    EXPECT_TRUE(client.readFrame() == large);
    EXPECT_EQ(client.readFrame(), "ba");
}

TEST_F(SocketServerTest, OversizedFrameDropsOnlyItsClient)
{
    Server server(m_path);
    startEchoServer(server);
    FrameClient good(m_path);
    FrameClient bad(m_path);
    const uint32_t tooLarge = SizeHeaderProtocol::MAX_FRAME_SIZE + 1;
    bad.sendRaw(std::string(reinterpret_cast<const char*>(&tooLarge), sizeof(tooLarge)));
    EXPECT_EQ(bad.readFrame(), std::nullopt);
    EXPECT_EQ(good.request("ok"), "ko");
    FrameClient later(m_path);
    EXPECT_EQ(later.request("12"), "21");
}

TEST_F(SocketServerTest, WhatStandsAtThePath)
{
    std::filesystem::create_directories(m_path);
    {
        Server server(m_path);
        startEchoServer(server); // an empty directory is replaced
        EXPECT_EQ(FrameClient(m_path).request("a"), "a");
    }
    EXPECT_FALSE(std::filesystem::exists(m_path));

    {
        Server stale(m_path);
        startEchoServer(stale);
        Server replacing(m_path);
        startEchoServer(replacing);
        EXPECT_EQ(FrameClient(m_path).request("ab"), "ba");
    }

    std::filesystem::create_directories(std::filesystem::path(m_path) / "inside");
    Server refused(m_path);
    EXPECT_THROW(startEchoServer(refused), std::filesystem::filesystem_error);
    EXPECT_EQ(entriesOf(m_dir.path() / "sockets"), std::vector<std::string> {"test.sock"});
}

TEST_F(SocketServerTest, OverlongPathFailsBeforeTouchingAnything)
{
    const auto directory = m_dir.path() / std::string(120 - m_dir.path().string().size(), 'd');
    std::filesystem::create_directories(directory);
    const auto path = (directory / "keep").string();
    std::ofstream(path) << "data";
    Server server(path);
    try
    {
        startEchoServer(server);
        FAIL() << "listen succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Error setting socket path (too long)");
    }
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(SocketServerTest, DestructionStopsTheIdleThreadAndRemovesTheSocket)
{
    {
        Server server(m_path);
        startEchoServer(server);
        FrameClient client(m_path);
        EXPECT_EQ(client.request("x"), "x");
    }
    EXPECT_FALSE(std::filesystem::exists(m_path));
}
