// Tests of the request relay against fake TCP and UDP agents: acknowledgments, answers,
// UDP resends, time-outs, one request at a time, answers for unknown counters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <portald/relay/relay.h>
#include <tv_net/tv_net.h>

#include "fakeAgent.hpp"
#include "portaldFixture.hpp"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
// Index into portald_keys.entries, where the fixture's client.keys puts 001 first and 002 second.
constexpr int kWeb = 0; // agent 001

// Starts the request relay on top of the daemon state and plays the local requester over a socket
// pair. Timings are cut to a 40 ms resend wait and one-second time-outs, so that failing requests
// end quickly.
class Relay : public PortaldHome
{
protected:
    // The base SetUp calls this before it reads the options. Every line ends in a newline, so a
    // derived fixture can append its own.
    std::string options() const override
    {
        return "portald.request_rto_sec=0\nportald.request_rto_msec=40\nportald.response_timeout=1\n"
               "portald.request_timeout=1\n";
    }
    void SetUp() override
    {
        // The options must be read before req_init runs.
        PortaldHome::SetUp();
        req_init();
    }

    // What a local requester gets for its text: the answer, then the end of the connection.
    static std::string ask(const std::string& request)
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // The relay takes over pair[0]: nothing here closes it, and readAnswer expects to see it
        // closed.
        req_sender(pair[0], request.data(), request.size());
        return readAnswer(pair[1]);
    }
    static std::string readAnswer(int sock)
    {
        // Longer than the time-outs set in the options, so a relay that never answers fails the
        // test instead of hanging it.
        TV_SetRecvTimeout(sock, 5, 0);
        std::string answer(65537, '\0');
        const int got = TV_RecvSecureTCP(sock, answer.data(), 65536);
        // A failed read becomes an empty string, which then shows up in the caller's comparison.
        answer.resize(got > 0 ? static_cast<size_t>(got) : 0);
        char rest = 0;
        // Zero means end of stream; a connection left open gives -1 at the receive time-out, and a
        // surplus byte gives 1.
        EXPECT_EQ(recv(sock, &rest, 1, 0), 0) << "the requester connection is closed after the answer";
        close(sock);
        return answer;
    }
};

TEST_F(Relay, RequestsThatCannotReachAnAgent)
{
    // There is no space after the id, so no request text can be split off.
    EXPECT_EQ(ask("001"), "err Request has no agent id");
    EXPECT_EQ(ask("404 getconfig"), "err Agent not found");
    portald_keys.entries[kWeb]->transport = REMOTE_TCP;
    EXPECT_EQ(ask("001 getconfig"), "err Cannot send request") << "a TCP agent that never connected";
}

TEST_F(Relay, TcpAgentAcknowledgesThenAnswers)
{
    // The first reply is taken as the acknowledgment and the second as the answer. The payload
    // handed to the callback is the text without its "#!-req <counter> " prefix.
    FakeAgent agent(kWeb, REMOTE_TCP, [](const std::string& payload)
                    { return std::vector<std::string> {"ack", "ok " + payload}; });
    EXPECT_EQ(ask("001 agent getconfig client"), "ok agent getconfig client");
    // Leaves time for an unwanted second message to arrive before the messages are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto received = agent.received();
    ASSERT_EQ(received.size(), 1U) << "no acknowledgment goes to a TCP agent";
    EXPECT_THAT(received[0], ::testing::MatchesRegex("#!-req [0-9a-f]+ agent getconfig client"));
}

TEST_F(Relay, UdpAgentThatNeverAnswersGetsFourSends)
{
    FakeAgent agent(kWeb, REMOTE_UDP, [](const std::string&) { return std::vector<std::string> {}; });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ask("001 restart"), "err Maximum attempts exceeded");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Couldn't send request to agent '001': number of attempts exceeded."));
    const auto received = agent.received();
    // max_attempts keeps its default here; RelayOneAttempt lowers it to 1.
    ASSERT_EQ(received.size(), 4U);
    for (const auto& text : received)
    {
        EXPECT_EQ(text, received[0]) << "the same counter every time";
    }
}

TEST_F(Relay, UdpAgentAnswerIsAcknowledged)
{
    FakeAgent agent(kWeb, REMOTE_UDP, [](const std::string&) { return std::vector<std::string> {"ack", "done"}; });
    EXPECT_EQ(ask("001 restart"), "done");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto received = agent.received();
    // The request and the final ack make two; a resend after 40 ms may add more in between.
    ASSERT_GE(received.size(), 2U);
    // "#!-req " is 7 characters long. In "#!-req 1f restart" the next space is at 9, so 2
    // characters from position 7 give the counter "1f".
    const std::string counter = received[0].substr(7, received[0].find(' ', 7) - 7);
    EXPECT_EQ(received.back(), "#!-req " + counter + " ack");
    for (size_t i = 0; i + 1 < received.size(); ++i)
    {
        EXPECT_EQ(received[i], received[0]) << "only resends of the request before the ack";
    }
}

class RelayOneAttempt : public Relay
{
protected:
    std::string options() const override { return Relay::options() + "portald.max_attempts=1\n"; }
};

TEST_F(RelayOneAttempt, DirectAnswerIsRelayed)
{
    FakeAgent agent(kWeb, REMOTE_TCP, [](const std::string&) { return std::vector<std::string> {"answer"}; });
    EXPECT_EQ(ask("001 query"), "answer") << "the reply stored by the last wake-up is looked at";
}

// The ack uses the single attempt, so the request ends with the attempts error and not with the
// response time-out.
TEST_F(RelayOneAttempt, AcknowledgmentAloneUsesUpTheAttempts)
{
    FakeAgent agent(kWeb, REMOTE_TCP, [](const std::string&) { return std::vector<std::string> {"ack"}; });
    EXPECT_EQ(ask("001 query"), "err Maximum attempts exceeded");
}

// Unlike the silent UDP agent, a silent TCP agent ends in the response time-out.
TEST_F(Relay, SilentTcpAgentTimesOut)
{
    FakeAgent agent(kWeb, REMOTE_TCP, [](const std::string&) { return std::vector<std::string> {}; });
    EXPECT_EQ(ask("001 query"), "err Response timeout");
}

// One slot, and a response time-out (2 s) longer than the request time-out (1 s): the first
// request still holds the slot when the second gives up.
class RelayPoolOfOne : public Relay
{
protected:
    std::string options() const override
    {
        return "portald.request_rto_sec=0\nportald.request_rto_msec=40\nportald.response_timeout=2\n"
               "portald.request_timeout=1\nportald.request_pool=1\n";
    }
};

TEST_F(RelayPoolOfOne, SecondRequestIsRefusedWhileTheFirstRuns)
{
    FakeAgent agent(kWeb, REMOTE_TCP, [](const std::string&) { return std::vector<std::string> {}; });
    int first[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
    // Returns while the request is still running; its answer is read from first[1] further down.
    req_sender(first[0], "001 slow", 8);
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask("001 second"), "err Internal error");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Request pool is full. Rejecting request."));
    // The refusal is due at 1 s. The lower bound allows 100 ms of slack, and the upper one stays
    // below the 2 s at which the first request would free the slot.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(1900)) << "refused at the request time-out";
    EXPECT_EQ(readAnswer(first[1]), "err Response timeout");
    // The slot of the first request came back, the refused one took none.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Index 1 is agent 002, used because the fake for 001 stays silent. A slot that was not
    // returned would get this request refused too.
    FakeAgent answering(1, REMOTE_TCP, [](const std::string&) { return std::vector<std::string> {"pong"}; });
    EXPECT_EQ(ask("002 ping"), "pong");
}

TEST_F(Relay, AnswersForUnknownCountersAreDropped)
{
    // No request is waiting under this counter, so the reply has nowhere to go.
    EXPECT_EQ(req_save("abc", "late", 4), -1);
}

TEST_F(Relay, SendAndWaitTakesTheFirstReplyAsItIs)
{
    FakeAgent agent(kWeb, REMOTE_TCP, [](const std::string&) { return std::vector<std::string> {"ack"}; });
    char* answer = nullptr;
    // Unlike a request through req_sender, an "ack" is not skipped here but handed back as the
    // answer. 19 is the length of the text.
    ASSERT_EQ(req_send_and_wait("001", "com lock_restart -1", 19, &answer, 1), 0);
    EXPECT_STREQ(answer, "ack");
    // The answer is allocated for the caller, who has to free it.
    free(answer);
    EXPECT_EQ(req_send_and_wait("001", nullptr, 0, &answer, 1), -1);
    EXPECT_EQ(req_send_and_wait("404", "x", 1, &answer, 1), -1);
}
} // namespace
