// Tests of the engine's server against hostile peers: body framings past the limit,
// oversized heads, trickling and stalled peers, and stop.
#include <httpsrv/server.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <testutils/tempDir.hpp>

#include "httplib.hpp"
#include "unixClient.hpp"
#include "workerPool.hpp"

namespace fs = std::filesystem;
using httpsrv::Method;
using namespace std::chrono_literals;

namespace
{
constexpr size_t LIMIT = 1024 * 1024;

// Sends until the server stops reading (or `total` bytes), then reads the reply.
httptest::Reply sendFlood(int fd, const std::string& head, const std::string& piece, size_t total)
{
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    timeval timeout {2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    for (size_t sent = 0; sent < total; sent += piece.size())
    {
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0)
        {
            break;
        }
    }
    return httptest::readReply(fd);
}

std::string chunk(const std::string& data)
{
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
    return size + data + "\r\n";
}

class HostilePeersTest : public ::testing::Test
{
protected:
    fs::path socket() const { return m_dir.path() / "api.sock"; }

    std::unique_ptr<httpsrv::Server> started(httpsrv::RequestLimits limits = {}, size_t payloadMaxBytes = LIMIT)
    {
        auto server = std::make_unique<httpsrv::Server>("Test", payloadMaxBytes, false, limits);
        server->addRoute(Method::GET, "/get", [](const auto&, auto& res) { res.set_content("got", "text/plain"); });
        server->addRoute(Method::POST,
                         "/echo",
                         [this](const auto& req, auto& res)
                         {
                             ++m_handled;
                             res.set_content(std::to_string(req.body.size()), "text/plain");
                         });
        server->start(socket(), true);
        return server;
    }

    testutils::TempDir m_dir;
    std::atomic<int> m_handled {0};
};

TEST_F(HostilePeersTest, EveryBodyFramingIsHeldToThePayloadLimit)
{
    const auto server = started();
    const std::string tooLarge = "Payload too large. Max allowed: 1048576 bytes (1024 KiB).";
    const std::string megabyte(LIMIT, 'x');

    // 100 MB of chunks: refused once the limit is passed, not read to the end.
    auto reply = sendFlood(httptest::connectUnix(socket()),
                           "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                           chunk(std::string(65536, 'x')),
                           100 * LIMIT);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, tooLarge);

    // A declared length above the limit is answered before any body byte is sent.
    reply = httptest::roundTrip(socket(), "POST /echo HTTP/1.1\r\nContent-Length: 1000000000000\r\n\r\n");
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, tooLarge);

    // A small compressed body that inflates past the limit.
    const std::string plain(8 * LIMIT, '\0');
    std::string packed(compressBound(plain.size()), '\0');
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()),
                        &packedSize,
                        reinterpret_cast<const Bytef*>(plain.data()),
                        plain.size(),
                        9),
              Z_OK);
    packed.resize(packedSize);
    reply = httptest::roundTrip(socket(),
                                "POST /echo HTTP/1.1\r\nContent-Encoding: deflate\r\nContent-Length: "
                                    + std::to_string(packed.size()) + "\r\n\r\n" + packed);
    EXPECT_EQ(reply.status, 413);

    // An endless chunked body to a route that does not exist is not read at all.
    reply = sendFlood(httptest::connectUnix(socket()),
                      "PATCH /nothing HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                      chunk(std::string(65536, 'x')),
                      100 * LIMIT);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "Not found: no such route.");
    reply = sendFlood(httptest::connectUnix(socket()),
                      "PUT /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                      chunk(std::string(65536, 'x')),
                      100 * LIMIT);
    EXPECT_EQ(reply.status, 405);

    EXPECT_EQ(m_handled, 0);

    // Exactly the limit, chunked, still reaches the handler.
    reply = httptest::roundTrip(socket(),
                                "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(megabyte)
                                    + "0\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::to_string(LIMIT));
}

TEST_F(HostilePeersTest, AnUnboundedServerTakesNoClaimedLengthOnTrust)
{
    const auto server = started({}, 0);
    // A terabyte declared, three bytes sent: the body the peer never sends is not held for it.
    // Nor is a short one, which is taken into one block of its length.
    for (const char* length : {"1000000000000", "100"})
    {
        SCOPED_TRACE(length);
        const int fd = httptest::connectUnix(socket());
        const std::string request = std::string("POST /echo HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\nabc";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(httptest::readReply(fd).status, 400);
    }
    EXPECT_EQ(m_handled, 0);

    // A body larger than what is taken at once still arrives whole.
    const std::string body(20 * LIMIT, 'x');
    const auto reply = httptest::roundTrip(
        socket(), "POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::to_string(body.size()));
}

// An answer larger than the socket holds waits for a late reader, each wait within the
// write wait, and a peer that reads nothing is cut off when the wait passes.
TEST_F(HostilePeersTest, AnAnswerWaitsForItsReaderOnlyWithinTheWriteWait)
{
    httpsrv::RequestLimits limits;
    limits.writeTimeout = 1s;
    httpsrv::Server server("Test", LIMIT, false, limits);
    const std::string big(8 * LIMIT, 'b');
    server.addRoute(Method::GET, "/big", [&big](const auto&, auto& res) { res.set_content(big, "text/plain"); });
    server.start(socket(), true);
    const std::string request = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const auto late : {100ms, 2500ms})
    {
        SCOPED_TRACE(late.count());
        const int fd = httptest::connectUnix(socket());
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::this_thread::sleep_for(late);
        const auto reply = httptest::readReply(fd);
        if (late < limits.writeTimeout)
        {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body.size(), big.size());
        }
        else
        {
            EXPECT_LT(reply.raw.size(), big.size());
        }
    }
}

TEST_F(HostilePeersTest, OversizedHeadsGet431)
{
    const auto server = started();
    struct Case
    {
        const char* name;
        std::string head;
        std::string piece;
    };
    const std::vector<Case> cases {
        {"header line flood", "POST /echo HTTP/1.1\r\n", "X-Flood: 0123456789\r\n"},
        {"one endless header line", "POST /echo HTTP/1.1\r\nX-Long: ", std::string(4096, 'a')},
        {"endless request line", "GET /", std::string(4096, 'a')},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto reply = sendFlood(httptest::connectUnix(socket()), c.head, c.piece, 800 * LIMIT);
        EXPECT_EQ(reply.status, 431);
        EXPECT_EQ(reply.body, "Request Header Fields Too Large");
        EXPECT_EQ(reply.header("Connection"), "close");
    }

    // 100 header lines of 600 bytes stay within the bounds.
    std::string head = "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n";
    for (int i = 0; i < 99; ++i)
    {
        head += "X-" + std::to_string(i) + ": " + std::string(600, 'v') + "\r\n";
    }
    auto reply = httptest::roundTrip(socket(), head + "\r\nab");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "2");
    // One more line is refused.
    reply = httptest::roundTrip(socket(), head + "X-Extra: 1\r\n\r\nab");
    EXPECT_EQ(reply.status, 431);
    EXPECT_EQ(m_handled, 1);
}

// A peer that sends one byte every `pause` until told to stop or refused.
class Trickler
{
public:
    Trickler(const fs::path& socket, std::string bytes, std::chrono::milliseconds pause)
        : m_fd(httptest::connectUnix(socket))
        , m_thread(
              [this, bytes = std::move(bytes), pause]
              {
                  for (size_t i = 0; !m_stop && i < bytes.size(); ++i)
                  {
                      if (::send(m_fd, bytes.data() + i, 1, MSG_NOSIGNAL) != 1)
                      {
                          return;
                      }
                      std::this_thread::sleep_for(pause);
                  }
              })
    {
    }
    ~Trickler()
    {
        m_stop = true;
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        if (m_fd != -1)
        {
            ::close(m_fd);
        }
    }

    httptest::Reply reply()
    {
        const auto reply = httptest::readReply(m_fd);
        m_stop = true;
        m_thread.join();
        m_fd = -1;
        return reply;
    }

private:
    int m_fd;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

TEST_F(HostilePeersTest, TricklingPeersMeetTheRequestDeadline)
{
    httpsrv::RequestLimits limits;
    limits.requestDeadline = 500ms;
    const auto server = started(limits);

    const std::string head = "POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\n";
    for (const auto& bytes : {head, head + std::string(100, 'x')})
    {
        SCOPED_TRACE(bytes.size());
        Trickler trickler(socket(), bytes, 20ms);
        const auto begin = std::chrono::steady_clock::now();
        const auto reply = trickler.reply();
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(reply.status, 408);
        EXPECT_EQ(reply.body, "Request Timeout");
        EXPECT_LT(took, 1500ms);
    }

    // Tricklers past the pool's base size do not delay a normal request.
    std::vector<std::unique_ptr<Trickler>> tricklers;
    for (size_t i = 0; i < 4 * httpsrv::basePoolSize() + 4; ++i)
    {
        tricklers.push_back(std::make_unique<Trickler>(socket(), std::string(1000, 'G'), 100ms));
    }
    std::this_thread::sleep_for(50ms);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(httptest::request(socket(), "GET", "/get").body, "got");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1500ms);
    EXPECT_EQ(m_handled, 0);
}

// Hundreds of local peers that send half a request and wait, with the
// limits the engine runs with: each holds only its own connection, and a
// normal request beside them is answered at once.
TEST_F(HostilePeersTest, StalledPeersDoNotDelayOtherRequests)
{
    constexpr size_t STALLED = 400;
    // Two descriptors per peer in this one process.
    rlimit files {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4 * STALLED));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, 2 * STALLED + 64);

    auto server = started();
    const std::string halves[] = {"GET /get HTTP/1.1\r\nHost: x\r\n",
                                  "POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'),
                                  "POS"};
    std::vector<int> stalled;
    for (size_t i = 0; i < STALLED; ++i)
    {
        stalled.push_back(httptest::connectUnix(socket()));
        const auto& half = halves[i % 3];
        ASSERT_EQ(::send(stalled.back(), half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    }
    std::this_thread::sleep_for(200ms);

    for (int round = 0; round < 3; ++round)
    {
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(httptest::request(socket(), "GET", "/get").body, "got");
        EXPECT_EQ(httptest::roundTrip(socket(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc").body,
                  "3");
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << "round " << round;
    }
    EXPECT_EQ(m_handled, 3);

    server->stop();
    for (const int fd : stalled)
    {
        ::close(fd);
    }
}

TEST_F(HostilePeersTest, StopClosesConnectionsWhateverPeersDo)
{
    // Deadlines far away: only the stop can end these connections.
    httpsrv::RequestLimits limits;
    limits.requestDeadline = 60s;
    limits.readTimeout = 60s;
    auto server = started(limits);

    std::vector<std::unique_ptr<Trickler>> tricklers;
    for (size_t i = 0; i < 4 * httpsrv::basePoolSize() + 4; ++i)
    {
        const bool inBody = i % 2 == 0;
        tricklers.push_back(std::make_unique<Trickler>(
            socket(),
            inBody ? "POST /echo HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x')
                   : "GET /get HTTP/1.1\r\n" + std::string(1000, 'X'),
            100ms));
    }
    std::this_thread::sleep_for(300ms);

    const auto begin = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(m_handled, 0);

    // A stopped server starts again and serves.
    server->start(socket(), true);
    EXPECT_EQ(httptest::request(socket(), "GET", "/get").body, "got");
}
} // namespace
