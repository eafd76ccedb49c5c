// Tests of SocketServer, the size-header server the key store runs on, against hostile clients:
// announced frames, floods and a used-up descriptor limit.
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frameClient.hpp"
#include "socket_utils/epollWrapper.hpp"
#include "socket_utils/osPrimitives.hpp"
#include "socket_utils/sizeHeaderProtocol.hpp"
#include "socket_utils/socketServer.hpp"
#include "tempDir.hpp"

using Server = SocketServer<Socket<OSPrimitives, SizeHeaderProtocol>, EpollWrapper>;
using namespace std::chrono_literals;

namespace
{
// Echoes every frame; `pause` makes each answer cost some time, so a flooding client outpaces it.
void startEchoServer(Server& server, std::chrono::microseconds pause = 0us)
{
    server.listen(
        [&server, pause](int fd, const char* data, unsigned int size, const char*, unsigned int)
        {
            std::this_thread::sleep_for(pause);
            try
            {
                server.getClient(fd)->send(data, size);
            }
            catch (const std::exception&)
            {
                server.watchClient(fd, EPOLLIN | EPOLLOUT);
            }
        });
}

size_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("VmRSS:", 0) == 0)
        {
            return std::stoul(line.substr(6)) * 1024;
        }
    }
    return 0;
}

std::string header(uint32_t size)
{
    return std::string(reinterpret_cast<const char*>(&size), sizeof(size));
}

class HostileClientsTest : public ::testing::Test
{
protected:
    TempDir m_dir;
    std::string m_path = (m_dir.path() / "test.sock").string();
};

TEST_F(HostileClientsTest, AnnouncedFramesTakeMemoryOnlyAsBytesArriveAndExpire)
{
    SocketServerLimits limits;
    limits.frameDeadline = 300ms;
    Server server(m_path, limits);
    startEchoServer(server);

    const auto before = residentBytes();
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (int i = 0; i < 64; ++i)
    {
        clients.push_back(std::make_unique<FrameClient>(m_path));
        clients.back()->sendRaw(header(SizeHeaderProtocol::MAX_FRAME_SIZE) + "abcd");
    }
    // A frame that does complete is served meanwhile.
    FrameClient normal(m_path);
    EXPECT_EQ(normal.request("ok"), "ok");
    // 64 frames of 16 MiB filled up front would be a gigabyte.
    EXPECT_LT(residentBytes() - std::min(before, residentBytes()), 64U * 1024 * 1024);

    const auto begin = std::chrono::steady_clock::now();
    for (const auto& client : clients)
    {
        EXPECT_EQ(client->readFrame(), std::nullopt);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1500ms);
    // An idle client between frames is no partial frame and stays.
    EXPECT_EQ(normal.request("still"), "still");
}

TEST_F(HostileClientsTest, FloodingClientSharesTheThreadAndCannotHoldTheStop)
{
    auto server = std::make_unique<Server>(m_path);
    startEchoServer(*server, 200us);

    std::atomic<bool> stop {false};
    const int flooder = FrameClient::connectRaw(m_path);
    std::thread flood(
        [&]
        {
            const std::string frames = [&]
            {
                std::string bytes;
                for (int i = 0; i < 64; ++i)
                {
                    bytes += header(2) + "ff";
                }
                return bytes;
            }();
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (!stop && std::chrono::steady_clock::now() < end &&
                   ::send(flooder, frames.data(), frames.size(), MSG_NOSIGNAL) > 0)
            {
            }
        });
    std::thread drain(
        [&]
        {
            char buffer[65536];
            while (::recv(flooder, buffer, sizeof(buffer), 0) > 0)
            {
            }
        });
    std::this_thread::sleep_for(100ms);

    FrameClient normal(m_path);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(normal.request("served"), "served");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);

    const auto stopBegin = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopBegin, 1s);
    stop = true;
    ::shutdown(flooder, SHUT_RDWR);
    flood.join();
    drain.join();
    ::close(flooder);
}

// At the descriptor limit the waiting connection must not spin the loop nor flood the log.
TEST_F(HostileClientsTest, DescriptorLimitBacksOffAndThrottlesTheReport)
{
#if defined(__SANITIZE_ADDRESS__)
    // A vptr suppression in the child's UBSAN_OPTIONS cannot help: GCC's UBSan reads its options
    // at its first report, which here comes when no descriptor is left to open the file.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own, which this test takes all of";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Server server(m_path);
            startEchoServer(server);
            // Take every descriptor left, then connect: the server's accept fails.
            const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            std::vector<int> taken;
            rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 256;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            for (int fd; (fd = ::dup(STDIN_FILENO)) != -1;)
            {
                taken.push_back(fd);
            }
            FrameClient waiting(socket, m_path);
            rusage before {};
            ::getrusage(RUSAGE_SELF, &before);
            std::this_thread::sleep_for(500ms);
            rusage after {};
            ::getrusage(RUSAGE_SELF, &after);
            const auto cpu = [](const rusage& r)
            { return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec; };
            const long spentUs = cpu(after) - cpu(before);

            for (const int fd : taken)
            {
                ::close(fd);
            }
            const bool served = waiting.request("back") == "back";
            std::fprintf(stderr, "cpu %ld us, served %d\n", spentUs, served ? 1 : 0);
            testkit::endChild(served && spentUs < 100000 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^Failed to initialize client socket: Failed to accept socket Too many open files\ncpu [0-9]+ us, served 1\n$");
}
} // namespace
