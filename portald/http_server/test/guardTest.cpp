// Tests of the handshake guard against a live server and raw TLS clients: stalled and
// cut ClientHellos, splintered openings, the handshake bound, the connection cap, a late accept.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "acceptSlots.hpp"
#include "serverFixture.hpp"
#include "requestHeaders.hpp"
#include "serverTraits.hpp"

using namespace portald::http;
using namespace portald::http::test;

namespace
{
using Writes = std::vector<std::string>;
using Shape = std::function<Writes(const std::string&)>;

// A TLS client on the connection, set up by `prepare`, whose ClientHello goes out as `shape` cuts it, a
// pause after each write, then asks for GET /: the answer's status line, or what went wrong.
std::string askWithHelloIn(TcpConnection& tcp, const Shape& shape, const std::function<void(SSL*)>& prepare = {})
{
    return askWithBytesHeld(tcp, shape, std::chrono::milliseconds(150), std::chrono::milliseconds(0),
                            "GET / HTTP/1.1\r\nHost: manager\r\nConnection: close\r\n\r\n", std::chrono::seconds(5),
                            prepare);
}

// This process's descriptor of the other end of a loopback connection; -1 when it holds none.
int localEndOf(int fd)
{
    sockaddr_storage mine {};
    sockaddr_storage theirs {};
    socklen_t mineLength = sizeof mine;
    socklen_t theirsLength = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0)
    {
        return -1;
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        const int candidate = std::atoi(entry.path().filename().c_str());
        sockaddr_storage local {};
        sockaddr_storage peer {};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (candidate != fd && ::getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &localLength) == 0
            && ::getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0
            && localLength == theirsLength && peerLength == mineLength && std::memcmp(&local, &theirs, localLength) == 0
            && std::memcmp(&peer, &mine, peerLength) == 0)
        {
            return candidate;
        }
    }
    return -1;
}

int receiveBuffer(int fd)
{
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

// Holds back the next slot that comes back to be started again, until let go, and counts the
// accepts started into that slot meanwhile.
class HeldAccept : public AcceptSlots::Seam
{
public:
    void holdNext()
    {
        std::lock_guard lock(m_mutex);
        m_armed = true;
    }
    bool holding()
    {
        std::lock_guard lock(m_mutex);
        return m_holding;
    }
    std::size_t startedWhileHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_startedWhileHeld;
    }
    void letGo()
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_armed = false;
        m_changed.notify_all();
    }

    void started(std::size_t slot) override
    {
        std::lock_guard lock(m_mutex);
        m_startedWhileHeld += m_holding && slot == m_slot ? 1 : 0;
    }
    void comingBack(std::size_t slot) override
    {
        std::unique_lock lock(m_mutex);
        if (!m_armed)
        {
            return;
        }
        m_armed = false;
        m_holding = true;
        m_slot = slot;
        m_changed.wait(lock, [&] { return !m_holding; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed {false};
    bool m_holding {false};
    std::size_t m_slot {0};
    std::size_t m_startedWhileHeld {0};
};

// The handshake message from `from` to `to` in a record of its own.
std::string helloRecord(const std::string& hello, std::size_t from, std::size_t to)
{
    const std::size_t length = to - from;
    return hello.substr(0, 3) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) +
           hello.substr(5 + from, length);
}
} // namespace

TEST_F(ServerFixture, StalledHandshakesAreCappedPerSourceAndCutAtTheDeadline)
{
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    config.maxHandshakesPerSource = 2;
    config.readTimeout = 1;
    config.idleTimeout = 1;
    server.start(config);

    TcpConnection first(config.bindAddress, config.port);
    TcpConnection second(config.bindAddress, config.port);
    ASSERT_TRUE(eventually([&] { return server.diagnostics().connectionsHandshaking == 2; }));
    TcpConnection third(config.bindAddress, config.port);
    third.setReceiveTimeoutMs(1000);
    EXPECT_TRUE(third.closedByPeer());
    EXPECT_EQ(server.diagnostics().handshakeRejectedPerSourceTotal, 1U);
    EXPECT_EQ(log.containing("Refused 1 connection(s) so far: too many TLS handshakes in progress from one address "
                             "(last one: 127.0.0.1).")
                  .size(),
              1U);

    EXPECT_TRUE(eventually(
        [&] { return !log.containing("] prepare connection error: Connection refused (1 occurrence(s) so far)").empty(); }));

    // Another source is not held back by these two.
    TlsClient other(config.bindAddress, config.port, std::nullopt, 0, "127.0.0.3");
    EXPECT_TRUE(other.handshakeOk());

    first.setReceiveTimeoutMs(2500);
    second.setReceiveTimeoutMs(2500);
    EXPECT_TRUE(first.closedByPeer());
    EXPECT_TRUE(second.closedByPeer());
    ASSERT_TRUE(eventually([&] { return server.diagnostics().handshakeTimeoutsTotal == 2; }));
    EXPECT_TRUE(eventually([&] { return server.diagnostics().connectionsHandshaking == 0; }));
    // Both time out at once: the count of the one whose thread writes the report may come first, and the other's
    // may be counted before the report is written, which then tells both.
    EXPECT_TRUE(eventually(
        [&]
        {
            const auto reports = log.containing(
                "connection(s) so far that did not complete the TLS handshake in time (last one: 127.0.0.1).");
            return reports.size() == 1U
                   && (reports[0].find("Closed 1 connection(s)") != std::string::npos
                       || reports[0].find("Closed 2 connection(s)") != std::string::npos);
        }));
    // The second timeout falls into the 90-second window of the first report.
    EXPECT_EQ(log.containing("did not complete the TLS handshake in time").size(), 1U);

    // With the handshakes gone, and the tenth of the deadline its address waits after they were cut, the address
    // may connect again; a connection that stays silent after its handshake is closed at the idle deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto client = connect();
    EXPECT_TRUE(client->handshakeOk());
    other.tcp().setReceiveTimeoutMs(2500);
    EXPECT_TRUE(other.tcp().closedByPeer());
}

// The TLS stream is made once the whole ClientHello is there, however it is cut; the connection then
// reads its request as any other.
TEST_F(ServerFixture, AClientHelloCutAnywhereIsAnswered)
{
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    server.start(config);
    const struct
    {
        const char* name;
        Shape shape;
    } cases[] = {
        {"in one write", [](const std::string& hello) { return Writes {hello}; }},
        {"cut within its record header",
         [](const std::string& hello) { return Writes {hello.substr(0, 3), hello.substr(3)}; }},
        {"cut within the message",
         [](const std::string& hello)
         { return Writes {hello.substr(0, hello.size() / 2), hello.substr(hello.size() / 2)}; }},
        {"in two records at once",
         [](const std::string& hello)
         { return Writes {helloRecord(hello, 0, 40) + helloRecord(hello, 40, hello.size() - 5)}; }},
        {"in two records, cut between them",
         [](const std::string& hello)
         { return Writes {helloRecord(hello, 0, 40), helloRecord(hello, 40, hello.size() - 5)}; }},
        {"in two records, cut within the first message header",
         [](const std::string& hello)
         {
             const std::string both = helloRecord(hello, 0, 2) + helloRecord(hello, 2, hello.size() - 5);
             return Writes {both.substr(0, 9), both.substr(9)};
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpConnection tcp(config.bindAddress, config.port);
        ASSERT_TRUE(tcp.connected());
        EXPECT_EQ(askWithHelloIn(tcp, c.shape), "HTTP/1.1 200 OK");
    }
}

// A ClientHello may come in a few short records more than it needs, and in any number of records of half a KiB
// and more, as a client with a small maximum fragment sends it; one in a record per byte is cut before the TLS
// stream is made.
TEST_F(ServerFixture, AnOpeningInFarMoreRecordsThanItsClientHelloNeedsIsCut)
{
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    server.start(config);
    const auto inRecords = [](std::size_t size) -> Shape
    {
        return [size](const std::string& hello)
        {
            std::string records;
            for (std::size_t from = 0; from < hello.size() - 5; from += size)
            {
                records += helloRecord(hello, from, std::min(from + size, hello.size() - 5));
            }
            return Writes {records};
        };
    };
    const Shape asSent = [](const std::string& hello) { return Writes {hello}; };
    // A ClientHello of about 9 KiB: protocols offered that the server does not know.
    const auto longHello = [](SSL* ssl)
    {
        std::string protocols;
        for (int i = 0; i < 36; ++i)
        {
            protocols += static_cast<char>(250);
            protocols += std::string(250, static_cast<char>('a' + i % 26));
        }
        SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(protocols.data()),
                            static_cast<unsigned>(protocols.size()));
    };
    const auto longHelloInFragmentsOf = [&](unsigned size)
    {
        return [=](SSL* ssl)
        {
            longHello(ssl);
            SSL_set_max_send_fragment(ssl, size);
        };
    };
    const struct
    {
        const char* name;
        Shape shape;
        std::function<void(SSL*)> prepare;
        const char* outcome;
        const char* source;
    } cases[] = {
        {"in records of 64 bytes", inRecords(64), {}, "HTTP/1.1 200 OK", "127.0.0.1"},
        {"in records of one byte", inRecords(1), {}, "closed by the server", "127.0.0.2"},
        {"long, as sent with a maximum fragment of 512 bytes", asSent, longHelloInFragmentsOf(512), "HTTP/1.1 200 OK",
         "127.0.0.3"},
        {"long, in records of one byte", inRecords(1), longHello, "closed by the server", "127.0.0.4"},
        // An address whose opening was cut for its shape waits before it opens again, however it opens then; once
        // the wait is over it is served.
        {"whole, right after a cut for its shape", asSent, {}, "closed by the server", "127.0.0.2"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpConnection tcp(config.bindAddress, config.port, c.source);
        ASSERT_TRUE(tcp.connected());
        EXPECT_EQ(askWithHelloIn(tcp, c.shape, c.prepare), c.outcome);
    }
    EXPECT_EQ(log.containing("from an address whose last TLS handshake was cut").size(), 1U);
    std::this_thread::sleep_for(std::chrono::milliseconds(config.readTimeout * 100 + 100));
    TcpConnection tcp(config.bindAddress, config.port, "127.0.0.2");
    EXPECT_EQ(askWithHelloIn(tcp, asSent, {}), "HTTP/1.1 200 OK");
}

// The opening is read in steps of a low-water mark, not through a small receive buffer: once the handshake is
// done the kernel grows the connection's buffer as a large post needs, as it does for any socket. How far it grows
// depends on how fast the server reads; a buffer that was set is never grown.
TEST_F(ServerFixture, TheOpeningLeavesTheReceiveBufferToTheKernel)
{
    server.addRoute(Method::POST, "/", answering(200, "taken"), true, ResponseMode::Buffered);
    config.maxBodySize = 16 * 1024 * 1024;
    server.start(config);
    auto client = connect();
    ASSERT_TRUE(client->handshakeOk());
    const int serverEnd = localEndOf(client->tcp().fd());
    ASSERT_GE(serverEnd, 0);
    const int before = receiveBuffer(serverEnd);

    client->write(client->request("POST", "/", std::string(8 * 1024 * 1024, 'p')));
    EXPECT_EQ(client->readResponse().status, 200);
    EXPECT_GT(receiveBuffer(serverEnd), before);
}

// Handshakes in progress hold at most a quarter of the in-flight budget together (here its floor of 4 MiB): beyond
// it a handshake waits for room, and those past the floor give way, the oldest first of the source holding the most,
// whether their TLS stream is made or their opening is still being read, never a younger source's nor the one of a
// source holding one, though that one is the oldest of all; the address cut waits before it may open again, and an
// agent from elsewhere is served meanwhile.
TEST_F(ServerFixture, HandshakesInProgressGiveWayByTheirSourcesShareBeyondTheirBound)
{
    std::signal(SIGPIPE, SIG_IGN);
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    config.maxBodySize = 65536;
    config.maxInflightBytes = 1024 * 1024;
    config.maxHandshakesPerSource = 0;
    // No handshake younger than 1.5 s is cut, and a source cut waits 0.6 s.
    config.readTimeout = 6;
    server.start(config);

    // A ClientHello declared at 131,000 bytes, in full records, sent but for its last 100 bytes.
    std::string large = openingInRecords(131000, 16384);
    large.resize(large.size() - 100);
    const struct
    {
        const char* name;
        std::string sent;
        // With the lone one they about fill the bound: TLS sessions of 112 KiB, openings of about 140 KiB.
        int crowd;
    } cases[] = {{"whole ClientHellos, then silence", clientHelloBytes(), 30},
                 {"openings stalled short of a ClientHello", large, 24}};
    const auto open = [&](const std::string& source, const std::string& sent)
    {
        auto tcp = std::make_unique<TcpConnection>(config.bindAddress, config.port, source);
        // What the kernel takes: the rest would wait for the server to read, which it does as room allows.
        for (std::size_t done = 0; done < sent.size();)
        {
            const auto n = ::send(tcp->fd(), sent.data() + done, sent.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
            {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        return tcp;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 8 more pass the bound.
        auto lone = open("127.0.0.9", c.sent);
        std::vector<std::unique_ptr<TcpConnection>> crowd;
        for (int i = 0; i < c.crowd; ++i)
        {
            crowd.push_back(open("127.0.0.2", c.sent));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(eventually(
            [&] { return server.diagnostics().connectionsHandshaking == static_cast<uint64_t>(c.crowd) + 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(1700));
        std::vector<std::unique_ptr<TcpConnection>> younger;
        for (int i = 0; i < 8; ++i)
        {
            younger.push_back(open("127.0.0.3", c.sent));
        }
        ASSERT_TRUE(eventually(
            [&] { return !log.containing("whose TLS handshake was not done, the oldest first of the sources").empty(); }));
        // Beyond the bound the crowd's address is no longer refused for what its handshakes hold, but after a cut.
        auto again = open("127.0.0.2", "");
        again->setReceiveTimeoutMs(1500);
        EXPECT_TRUE(again->closedByPeer());
        EXPECT_TRUE(eventually(
            [&] { return !log.containing("from an address whose last TLS handshake was cut").empty(); }));
        // Looked at before its deadline of 6 s, the oldest of all first.
        lone->setReceiveTimeoutMs(20);
        EXPECT_FALSE(lone->closedByPeer());
        for (auto& held : younger)
        {
            held->setReceiveTimeoutMs(20);
            EXPECT_FALSE(held->closedByPeer());
        }
        std::size_t cut = 0;
        for (std::size_t i = 0; i < crowd.size(); ++i)
        {
            crowd[i]->setReceiveTimeoutMs(20);
            const bool gone = crowd[i]->closedByPeer();
            // The oldest first: those cut are the first ones opened.
            EXPECT_TRUE(cut == i || !gone) << i;
            cut += gone ? 1 : 0;
        }
        EXPECT_GE(cut, 1U);
        auto agent = connect(std::nullopt, "127.0.0.4");
        ASSERT_TRUE(agent->handshakeOk());
        agent->write("GET / HTTP/1.1\r\nHost: manager\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(agent->readResponse().status, 200);
        EXPECT_FALSE(log.containing("whose TLS handshake was not done, the oldest first of the sources").empty());
        crowd.clear();
        younger.clear();
        lone.reset();
        again.reset();
        agent.reset();
        ASSERT_TRUE(eventually([&] { return server.diagnostics().connectionsOpen == 0; }));
        // The next case's crowd finds its source waiting no more.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

TEST_F(ServerFixture, AtTheConnectionCapNoTlsByteUntilOneCloses)
{
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    config.maxParallelConnections = 2;
    config.concurrentAccepts = 1;
    server.start(config);
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(a->handshakeOk());
    ASSERT_TRUE(b->handshakeOk());

    TcpConnection waiting(config.bindAddress, config.port);
    ASSERT_TRUE(waiting.connected());
    waiting.setReceiveTimeoutMs(300);
    const auto hello = clientHelloBytes();
    ASSERT_FALSE(hello.empty());
    ::send(waiting.fd(), hello.data(), hello.size(), 0);
    EXPECT_EQ(waiting.readSome(), "");
    EXPECT_EQ(server.diagnostics().connectionsOpen, 2U);

    a.reset();
    // Accepted now, the hello is answered.
    waiting.setReceiveTimeoutMs(2000);
    const auto answer = waiting.readSome();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], '\x16');
}

// An accept whose completion is late (its I/O thread busy) is not taken for a failed one: no second accept is
// started into its slot while it is held back, and once it goes on the slot takes the connection that waited.
TEST_F(ServerFixture, ALateAcceptGetsNoSecondAcceptIntoItsSlot)
{
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    config.concurrentAccepts = 1;
    server.start(config);
    HeldAccept seam;
    AcceptSlots::setSeam(&seam);
    struct Unset
    {
        HeldAccept& seam;
        ~Unset()
        {
            seam.letGo();
            AcceptSlots::setSeam(nullptr);
        }
    } unset {seam};

    seam.holdNext();
    TcpConnection first(config.bindAddress, config.port);
    ASSERT_TRUE(eventually([&] { return seam.holding(); }));
    // Waits in the listener's queue, unaccepted, for longer than the watch takes to tell a failed accept.
    TcpConnection waiting(config.bindAddress, config.port);
    ASSERT_TRUE(waiting.connected());
    std::this_thread::sleep_for(3 * AcceptSlots::kPause + std::chrono::milliseconds(200));
    EXPECT_EQ(seam.startedWhileHeld(), 0U);

    seam.letGo();
    const auto hello = clientHelloBytes();
    ::send(waiting.fd(), hello.data(), hello.size(), 0);
    waiting.setReceiveTimeoutMs(2000);
    const auto answer = waiting.readSome();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], '\x16');
    for (int i = 0; i < 3; ++i)
    {
        auto client = connect();
        ASSERT_TRUE(client->handshakeOk());
        client->write("GET / HTTP/1.1\r\nHost: manager\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(client->readResponse().status, 200);
    }
}

// Each way a connection ends takes it out of the ledger: the open count goes
// back to 0 while the peers of the connections the server cut still hold
// their sockets.
TEST_F(ServerFixture, EveryCutTakesItsConnectionOutOfTheLedger)
{
    // Heads are written to connections the server may have cut already.
    std::signal(SIGPIPE, SIG_IGN);
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    config.readTimeout = 1;
    config.idleTimeout = 30;
    config.maxHandshakesPerSource = 1;
    // A heads budget of one largest head: 2048 + 4 * (256 + 1024 + 128) bytes.
    config.maxHeaderCount = 4;
    config.maxHeaderValueSize = 1024;
    config.maxBodySize = 4096;
    config.maxInflightBytes = 8192;
    server.start(config);

    struct Held
    {
        std::vector<std::unique_ptr<TlsClient>> tls;
        std::vector<std::unique_ptr<TcpConnection>> tcp;
    };
    const std::string partialHead = "GET / HTTP/1.1\r\nHost: manager\r\n";
    const std::string padding = "X-Padding: " + std::string(1000, 'p') + "\r\n";
    struct Case
    {
        const char* name;
        std::function<void(Held&)> cut;
    };
    const Case cases[] = {
        {"a head not read whole within the read limit",
         [&](Held& held)
         {
             held.tls.push_back(connect());
             ASSERT_TRUE(held.tls.back()->handshakeOk());
             held.tls.back()->write(partialHead);
             held.tls.back()->tcp().setReceiveTimeoutMs(5000);
             EXPECT_TRUE(held.tls.back()->tcp().closedByPeer());
         }},
        {"heads beyond the heads budget",
         [&](Held& held)
         {
             for (int i = 0; i < 3; ++i)
             {
                 held.tls.push_back(connect());
                 ASSERT_TRUE(held.tls.back()->handshakeOk());
                 held.tls.back()->write(partialHead + padding + padding + padding);
             }
             EXPECT_TRUE(eventually([&] { return !log.containing("Request head memory budget exhausted").empty(); }));
         }},
        {"a handshake cut at its deadline",
         [&](Held& held)
         {
             // From an address of its own, which then waits a while before it may open again.
             held.tcp.push_back(std::make_unique<TcpConnection>(config.bindAddress, config.port, "127.0.0.5"));
             held.tcp.back()->setReceiveTimeoutMs(5000);
             EXPECT_TRUE(held.tcp.back()->closedByPeer());
         }},
        {"a refusal of a second handshake from one source",
         [&](Held& held)
         {
             held.tcp.push_back(std::make_unique<TcpConnection>(config.bindAddress, config.port));
             ASSERT_TRUE(eventually([&] { return server.diagnostics().connectionsHandshaking == 1; }));
             held.tcp.push_back(std::make_unique<TcpConnection>(config.bindAddress, config.port));
             held.tcp.back()->setReceiveTimeoutMs(2000);
             EXPECT_TRUE(held.tcp.back()->closedByPeer());
         }},
        {"peers that close before, after and in the middle of a head",
         [&](Held&)
         {
             // Each from an address of its own: one handshake in progress per address.
             auto done = connect(std::nullopt, "127.0.0.2");
             auto midHead = connect(std::nullopt, "127.0.0.3");
             ASSERT_TRUE(done->handshakeOk());
             ASSERT_TRUE(midHead->handshakeOk());
             // Opened last: its one-second deadline must not run out during the two handshakes on a loaded host.
             TcpConnection silent(config.bindAddress, config.port);
             midHead->write(partialHead);
             ASSERT_TRUE(eventually([&] { return server.diagnostics().connectionsOpen == 3; }));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Held held;
        c.cut(held);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.diagnostics().connectionsOpen != 0 && std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(server.diagnostics().connectionsOpen, 0U);
        EXPECT_EQ(server.diagnostics().connectionsHandshaking, 0U);
    }
    // What the ledger counts is what can still connect: a new agent is served.
    auto client = connect();
    ASSERT_TRUE(client->handshakeOk());
    client->write("GET / HTTP/1.1\r\nHost: manager\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client->readResponse().status, 200);
}

// Established connections that have shown no credential are bounded as a whole, whether idle or in the middle of
// a head: beyond the bound (16 of them with a budget of 8 KiB) the oldest of the source holding the most gives
// way, one answered without a credential included; a connection whose head showed a credential stays, and so does
// one that is alone in its source.
TEST_F(ServerFixture, ConnectionsWithoutACredentialGiveWayByTheirSourcesShare)
{
    std::signal(SIGPIPE, SIG_IGN);
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    server.addRoute(Method::POST, "/agent", answering(200, "taken"), true, ResponseMode::Buffered,
                    RouteIntake {.headCheck = [](const HttpRequest& head)
                                 {
                                     const auto* authorization = findHeader(head, "authorization");
                                     return authorization != nullptr && *authorization == "good"
                                                ? std::optional<HttpResponse>()
                                                : HttpResponse::json(401, "{}");
                                 }});
    config.maxBodySize = 4096;
    config.maxInflightBytes = 8192;
    config.maxHandshakesPerSource = 0;
    server.start(config);

    const std::string agentPost = "POST /agent HTTP/1.1\r\nHost: m\r\nauthorization: good\r\nContent-Length: 2\r\n\r\n{}";
    const struct
    {
        const char* name;
        // What each connection without a credential sends once established.
        std::string sent;
    } cases[] = {{"idle", ""}, {"one byte of a head", "G"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto credentialed = connect();
        ASSERT_TRUE(credentialed->handshakeOk());
        credentialed->write(agentPost);
        EXPECT_EQ(credentialed->readResponse().status, 200);
        auto alone = connect(std::nullopt, "127.0.0.9");
        ASSERT_TRUE(alone->handshakeOk());
        std::vector<std::unique_ptr<TlsClient>> uncredentialed;
        uncredentialed.push_back(connect());
        ASSERT_TRUE(uncredentialed.back()->handshakeOk());
        uncredentialed.back()->write("GET / HTTP/1.1\r\nHost: m\r\n\r\n");
        EXPECT_EQ(uncredentialed.back()->readResponse().status, 200);
        while (uncredentialed.size() < 18)
        {
            uncredentialed.push_back(connect());
            ASSERT_TRUE(uncredentialed.back()->handshakeOk());
            if (!c.sent.empty())
            {
                uncredentialed.back()->write(c.sent);
            }
        }

        std::size_t closed = 0;
        for (std::size_t i = 0; i < uncredentialed.size(); ++i)
        {
            uncredentialed[i]->tcp().setReceiveTimeoutMs(i < 4 ? 1000 : 100);
            const bool gone = uncredentialed[i]->tcp().closedByPeer();
            closed += gone ? 1 : 0;
            EXPECT_TRUE(i < 4 || !gone) << i;
        }
        EXPECT_EQ(closed, 3U);
        alone->tcp().setReceiveTimeoutMs(200);
        EXPECT_FALSE(alone->tcp().closedByPeer());
        EXPECT_TRUE(eventually(
            [&] { return !log.containing("connection(s) so far that had shown no credential, the oldest first").empty(); }));
        credentialed->write(agentPost);
        EXPECT_EQ(credentialed->readResponse().status, 200);
        uncredentialed.clear();
        credentialed.reset();
        alone.reset();
        EXPECT_TRUE(eventually([&] { return server.diagnostics().connectionsOpen == 0; }));
    }
}

TEST(FullModeListener, CloseForgetsTheRejectionAndTheLedgerEntry)
{
    auto rejected = std::make_shared<RejectedConnections>();
    rejected->ids.insert(7);
    auto ledger = std::make_shared<HandshakeLedger>();
    FullModeListener listener(rejected, ledger);
    const restinio::endpoint_t peer(restinio::asio_ns::ip::make_address("127.0.0.1"), 4000);
    // The check runs where the handshake completes: an accepted notice changes nothing.
    listener.state_changed(restinio::connection_state::notice_t {
        8, peer, restinio::connection_state::accepted_t {nullptr}});
    EXPECT_FALSE(rejected->contains(8));

    auto share = ledger->beginHandshake(7, "127.0.0.1");
    listener.state_changed(restinio::connection_state::notice_t {7, peer, restinio::connection_state::closed_t {}});
    EXPECT_FALSE(rejected->contains(7));
    EXPECT_EQ(ledger->snapshot().connections, 0U);
    EXPECT_EQ(ledger->snapshot().handshaking, 0U);

    FullModeListener other(nullptr, ledger);
    other.state_changed(restinio::connection_state::notice_t {
        8, peer, restinio::connection_state::accepted_t {nullptr}});
    EXPECT_EQ(ledger->snapshot().connections, 0U);
}

TEST(RequestHeaders, GroupedNamesAndFirstValues)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> fields;
        std::unordered_map<std::string, std::string> expected;
    };
    const std::vector<Case> cases {
        {"single authorization keeps its spelling and value",
         {{"authorization", "Bearer t"}},
         {{"authorization", "Bearer t"}}},
        {"two spellings of content-encoding",
         {{"Content-Encoding", "zstd"}, {"content-encoding", "identity"}},
         {{"Content-Encoding", ""}}},
        {"repeated protocol-version", {{"PROTOCOL-VERSION", "1"}, {"Protocol-Version", "2"}}, {{"PROTOCOL-VERSION", ""}}},
        {"other names keep the first value", {{"X-A", "1"}, {"X-A", "2"}, {"x-a", "3"}}, {{"X-A", "1"}, {"x-a", "3"}}},
    };
    for (const auto& c : cases)
    {
        HeaderFields fields;
        for (const auto& [name, value] : c.fields)
        {
            fields.emplace_back(name, value);
        }
        EXPECT_EQ(collectHeaders(fields), c.expected) << c.name;
    }
}
