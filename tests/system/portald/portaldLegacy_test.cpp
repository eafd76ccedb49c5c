// kelto-manager-portald's legacy listener as a process: an agent of client.keys
// sends secure messages over real TCP, framed the way agents frame them, and
// over UDP, and the events reach the engine's own ingest server and batch reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "acceptFaults.hpp"
#include "descriptorExhaustion.hpp"
#include "legacyAgents.hpp"
#include "localSockets.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
namespace fs = std::filesystem;

constexpr const char* kOptions = "portald.worker_pool=1\n";

std::string framed(const std::string& payload)
{
    std::string out(4, '\0');
    const auto size = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
    {
        out[static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xffU);
    }
    return out + payload;
}

class PortaldLegacy : public portaldtest::LegacyAgents
{
protected:
    void SetUp() override
    {
        LegacyAgents::SetUp();
        if (IsSkipped())
        {
            return;
        }
        // One message worker: events keep the order they were received in.
        ASSERT_NO_FATAL_FAILURE(startDaemon(kOptions));
    }

    // What agent 001 sends for one text.
    std::string message(const std::string& text) { return LegacyAgents::message(1, text); }

    static void send(int sock, const std::string& bytes)
    {
        ASSERT_EQ(write(sock, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The next text the manager sent agent 001 on the connection, or empty after 5 s.
    std::string receiveText(int sock) { return LegacyAgents::receiveText(sock, 1); }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& event : m_receiver->events())
        {
            EXPECT_EQ(event.agentId, "001");
            out.push_back(event.text);
        }
        return out;
    }
};

TEST_F(PortaldLegacy, FramesReachTheIngestWhateverTheirCutsAre)
{
    const int sock = connectAgent();
    // Two and a half frames in one write, the rest in the next.
    const std::string three = framed(message("1:/var/log/auth.log:first")) + framed(message("1:/var/log/auth.log:second"))
                              + framed(message("1:/var/log/auth.log:third"));
    const std::string firstCut = three.substr(0, three.size() - 20);
    send(sock, firstCut);
    ASSERT_TRUE(m_receiver->waitForEvents(2)) << errors();
    EXPECT_EQ(m_receiver->events().size(), 2u);
    send(sock, three.substr(firstCut.size()));
    ASSERT_TRUE(m_receiver->waitForEvents(3)) << errors();

    // A header split in two waits for its second half.
    const std::string split = framed(message("1:/var/log/auth.log:split"));
    send(sock, split.substr(0, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send(sock, split.substr(2));
    // Trailing NULs go; a two-line event keeps its line break through the batch format.
    send(sock, framed(message(std::string("1:/var/log/auth.log:padded\0\0", 28))));
    send(sock, framed(message("1:/var/log/app.log:first line\nsecond line")));
    ASSERT_TRUE(m_receiver->waitForEvents(6)) << errors();
    EXPECT_EQ(texts(), (std::vector<std::string> {"1:/var/log/auth.log:first", "1:/var/log/auth.log:second",
                                                   "1:/var/log/auth.log:third", "1:/var/log/auth.log:split",
                                                   "1:/var/log/auth.log:padded",
                                                   "1:/var/log/app.log:first line\nsecond line"}));
    EXPECT_TRUE(m_receiver->refusals().empty());

    // Over UDP a datagram is one message, unframed.
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string datagram = message("1:/var/log/auth.log:over udp");
    EXPECT_EQ(sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr*>(&address),
                     sizeof address),
              static_cast<ssize_t>(datagram.size()));
    close(udp);
    ASSERT_TRUE(m_receiver->waitForEvents(7)) << errors();
    EXPECT_EQ(texts().back(), "1:/var/log/auth.log:over udp");

    close(sock);

    // 65536 bytes still make a frame: it reaches the decoder, which refuses what it holds.
    char byte = 0;
    const int largest = connectAgent();
    send(largest, framed("!001!" + std::string(65531, 'x')));
    EXPECT_EQ(recv(largest, &byte, 1, 0), 0);
    close(largest);
    EXPECT_TRUE(waitFor("Decrypt the message fail from '127.0.0.1'")) << errors();
    EXPECT_THAT(errors(), Not(HasSubstr("Too big message size")));
    // One byte more ends the connection at its header.
    const int oversized = connectAgent();
    send(oversized, std::string("\x01\x00\x01\x00", 4));
    EXPECT_EQ(recv(oversized, &byte, 1, 0), 0);
    close(oversized);
    EXPECT_TRUE(waitFor("Too big message size from '127.0.0.1'")) << errors();
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

TEST_F(PortaldLegacy, EventsTheEngineRefusesAsBusyArriveLaterAndOnce)
{
    // Refused twice: sent again each time after the one second its Retry-After says.
    m_receiver->answerBusy(2);
    const int sock = connectAgent();
    send(sock, framed(message("1:/var/log/auth.log:first")) + framed(message("1:/var/log/auth.log:second")));
    ASSERT_TRUE(waitFor("verdictd busy? POST refused (http=503)")) << errors();
    send(sock, framed(message("1:/var/log/auth.log:third")));
    ASSERT_TRUE(m_receiver->waitForEvents(3)) << errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(texts(), (std::vector<std::string> {"1:/var/log/auth.log:first", "1:/var/log/auth.log:second",
                                                   "1:/var/log/auth.log:third"}));
    close(sock);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

TEST_F(PortaldLegacy, ASecondConnectionOfAnAgentDoesNotTakeItsSessionOver)
{
    struct Case
    {
        const char* overtake;
        bool logged;
    };
    // Within the overtake time the refusal is quiet; with none, each one is the key-in-use refusal.
    const Case cases[] {{"60", false}, {"0", true}};
    std::size_t sent = 0;
    for (const Case& test : cases)
    {
        if (sent > 0)
        {
            EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
            startDaemon(kOptions,
                        std::string("<connection_overtake_time>") + test.overtake + "</connection_overtake_time>");
        }
        // A control message binds the agent's session to its connection.
        const int first = connectAgent();
        send(first, framed(message(R"(#!-agent startup {"version":"v5.0.0"})")));
        send(first, framed(message("1:/var/log/auth.log:on the first connection")));
        ASSERT_TRUE(m_receiver->waitForEvents(++sent)) << errors();
        const int second = connectAgent();
        send(second, framed(message("1:/var/log/auth.log:on the second connection")));
        char byte = 0;
        EXPECT_EQ(recv(second, &byte, 1, 0), 0) << test.overtake;
        close(second);
        send(first, framed(message("1:/var/log/auth.log:still the first")));
        ASSERT_TRUE(m_receiver->waitForEvents(++sent)) << errors();
        EXPECT_EQ(texts().back(), "1:/var/log/auth.log:still the first");
        EXPECT_EQ(errors().find("Agent key already in use: agent ID '001' (source IP: 127.0.0.1)") != std::string::npos,
                  test.logged)
            << test.overtake << errors();
        close(first);
    }
    EXPECT_EQ(m_receiver->events().size(), sent);
}

// The kernel refuses accept on the legacy port for want of memory: the listener pauses with a
// throttled line instead of spinning, and takes the agent that waited once accept works again.
TEST_F(PortaldLegacy, AcceptShortOfKernelMemoryPausesTheListenerAndItComesBack)
{
    struct Case
    {
        int error;
        const char* text;
    };
    const Case cases[] {{ENOBUFS, "No buffer space available"}, {ENOMEM, "Cannot allocate memory"}};
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    std::size_t sent = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A daemon each: its failure line comes a minute after the last one at most.
        systemtest::AcceptFaults faults;
        ASSERT_NO_FATAL_FAILURE(startDaemon(kOptions, "", [&] { return faults.install(); }));
        ASSERT_TRUE(faults.supervise(m_daemon.pid(), m_port)) << errors();
        faults.fail(c.error);
        const int agent = connectAgent();
        const std::string text = std::string("1:/var/log/auth.log:waited out ") + c.text;
        send(agent, framed(message(text)));
        ASSERT_TRUE(faults.waitForFailure());
        // A listener that spins fails here, before its log is read whole.
        const auto cost = systemtest::costOver(m_daemon.pid(), m_daemon.errorsPath(), std::chrono::seconds(3));
        ASSERT_LT(cost.cores, 0.5);
        ASSERT_LT(cost.linesPerSecond, 20.0);
        EXPECT_THAT(errors(), HasSubstr(std::string("to accept connections since the last report; last error: ")
                                        + c.text + " (" + std::to_string(c.error) + ")."));

        faults.fail(0);
        const auto released = std::chrono::steady_clock::now();
        ASSERT_TRUE(m_receiver->waitForEvents(++sent)) << errors();
        EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(5));
        EXPECT_EQ(texts().back(), text);
        // Only the recovery line has " s; " before the error.
        EXPECT_THAT(errors(),
                    HasSubstr(" s; last error: " + std::string(c.text) + " (" + std::to_string(c.error) + ")."));
        close(agent);
        EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    }
}

TEST_F(PortaldLegacy, OneAgentsFramesKeepTheirOrderOverFourWorkers)
{
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    ASSERT_NO_FATAL_FAILURE(startDaemon("portald.worker_pool=4\n"));
    const std::string startup = R"(#!-agent startup {"version":"v4.9.0"})";
    const std::string keepalive = "#!-Linux |web |5.10.0 |#1 SMP |x86_64 [Debian GNU/Linux|debian: 12 (bookworm)] - "
                                  "Kelto v4.9.0 / ab12\n0123456789abcdef0123456789abcdef merged.mg\n";
    // Start-up, keep-alive and events in one write, then a start-up again: every event comes
    // after the keep-alive, under its operating system, in the order sent.
    std::string burst = framed(message(startup)) + framed(message(keepalive));
    std::vector<std::string> sent;
    for (int i = 0; i < 60; ++i)
    {
        if (i == 40)
        {
            burst += framed(message(startup));
        }
        sent.push_back("1:/var/log/auth.log:event " + std::to_string(i));
        burst += framed(message(sent.back()));
    }
    const int sock = connectAgent();
    send(sock, burst);
    ASSERT_TRUE(m_receiver->waitForEvents(sent.size())) << errors();
    EXPECT_EQ(texts(), sent);
    for (const auto& event : m_receiver->events())
    {
        EXPECT_EQ(event.osName, "Debian GNU/Linux") << event.text;
    }
    close(sock);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// Four agents stream 2,000 lines a second through stops of the daemon (SIGTERM, which is also how
// restart and reload stop it), each stop right after a burst of theirs, one with the engine
// stalled from 2 s before it: every line the daemon's host acknowledged reaches the engine once
// or is counted in the stop's log.
TEST_F(PortaldLegacy, StopsUnderStreamingAgentsForwardOrCountEveryLineTaken)
{
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
    ASSERT_NO_FATAL_FAILURE(startDaemon(""));
    constexpr int kLines = 9000;
    std::vector<std::vector<std::string>> wires(portaldtest::kAgents);
    std::vector<std::vector<std::string>> texts(portaldtest::kAgents);
    for (int id = 1; id <= portaldtest::kAgents; ++id)
    {
        for (int line = 0; line < kLines; ++line)
        {
            texts[id - 1].push_back("1:/var/log/app.log:agent " + std::to_string(id) + " line " + std::to_string(line));
            wires[id - 1].push_back(framed(LegacyAgents::message(id, texts[id - 1].back())));
        }
    }
    portaldtest::StreamingAgents agents(m_port, std::move(wires), std::move(texts), std::chrono::milliseconds(2));
    struct Stop
    {
        const char* name;
        bool stalled;
    };
    const Stop stops[] {{"a stop", false},
                        {"another stop", false},
                        {"a stop 2 s into a stall of the engine", true},
                        {"the last stop", false}};
    size_t counted = 0;
    for (const Stop& stop : stops)
    {
        SCOPED_TRACE(stop.name);
        const size_t before = m_receiver->events().size();
        ASSERT_TRUE(m_receiver->waitForEvents(before + 2000, 20)) << errors();
        if (stop.stalled)
        {
            m_receiver->stallUntil(std::chrono::steady_clock::now() + std::chrono::seconds(3));
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        const bool last = &stop == &stops[std::size(stops) - 1];
        if (last)
        {
            agents.lastConnections();
        }
        // A stop finds lines on their way through the daemon.
        ASSERT_TRUE(agents.burst(1000));
        EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
        counted += LegacyAgents::counted(errors());
        if (!last)
        {
            ASSERT_NO_FATAL_FAILURE(startDaemon(""));
        }
    }
    const std::set<std::string> sent = agents.sent();
    EXPECT_GE(agents.connections(), static_cast<size_t>(portaldtest::kAgents * 4));
    std::set<std::string> received;
    size_t events = 0;
    size_t foreign = 0;
    for (const auto& event : m_receiver->events())
    {
        ++events;
        received.insert(event.text);
        foreign += sent.count(event.text) == 0 ? 1 : 0;
    }
    EXPECT_EQ(received.size(), events) << "none twice";
    EXPECT_EQ(foreign, 0u) << "every line received was sent";
    EXPECT_EQ(events + counted, sent.size()) << events << " received, " << counted << " counted";
}

TEST_F(PortaldLegacy, RequestOnTheLocalSocketIsAnsweredByTheAgent)
{
    const fs::path socket = m_home / "queue/sockets/remote.sock";
    const int agent = connectAgent();
    send(agent, framed(message(R"(#!-agent startup {"version":"v4.9.0"})")));
    send(agent, framed(message("1:/var/log/auth.log:bound")));
    ASSERT_TRUE(m_receiver->waitForEvents(1)) << errors();
    auto answer = std::async(std::launch::async, [&] { return systemtest::askFramed(socket, "001 getconfig client"); });
    std::string request;
    while (request.rfind("#!-req ", 0) != 0)
    {
        request = receiveText(agent);
        ASSERT_FALSE(request.empty()) << "no request reached the agent\n" << errors();
    }
    const size_t blank = request.find(' ', 7);
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(request.substr(blank + 1), "getconfig client");
    const std::string counter = request.substr(7, blank - 7);
    send(agent, framed(message("#!-req " + counter + " ack")));
    send(agent, framed(message("#!-req " + counter + R"( ok {"client":{}})")));
    EXPECT_EQ(answer.get(), R"(ok {"client":{}})") << errors();
    close(agent);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
} // namespace
