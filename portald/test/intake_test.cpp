// Tests of the message workers fed frames directly: rejections per reason, pings, events
// into the batch queue, control messages, connection take-over, the byte quota, the stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <portald/network/listener.h>

#include "portaldFixture.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
// The storage starts zeroed and only the IPv4 fields are set. Port 0 is useful for bind(), where
// the kernel then picks a free port.
struct sockaddr_storage ipv4(const char* text, uint16_t port = 40000)
{
    struct sockaddr_storage address {};
    auto* in = reinterpret_cast<struct sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, text, &in->sin_addr);
    return address;
}

// Reads one counter at metrics.messages.<breakdown>.<name> of the daemon's state. The item is
// dereferenced unchecked, so both names must exist in the JSON; the number is copied out before
// the tree is deleted.
double stat(const char* breakdown, const char* name)
{
    cJSON* state = rem_create_state_json();
    const cJSON* messages = cJSON_GetObjectItem(cJSON_GetObjectItem(state, "metrics"), "messages");
    const double value = cJSON_GetObjectItem(cJSON_GetObjectItem(messages, breakdown), name)->valuedouble;
    cJSON_Delete(state);
    return value;
}

// Plays listener and worker in one thread: frames are pushed, popped and handled in the test
// itself, so their effects can be checked as soon as handle() returns.
class Intake : public PortaldHome
{
protected:
    batch_queue* m_events = nullptr;
    // Closed in TearDown. A descriptor closed earlier must leave this list, because its number may
    // by then belong to another connection.
    std::vector<int> m_fds;

    static constexpr int kWeb = 0; // 001, any address
    static constexpr int kDb = 1;  // 002, 127.0.0.1

    void SetUp() override
    {
        PortaldHome::SetUp();
        m_events = batch_queue_init(1000);
        // The queue stores plain pointers to rem_event_t, so it is told how to free an item and
        // how to count its bytes.
        batch_queue_set_dispose(m_events, event_item_free);
        batch_queue_set_get_item_bytes(m_events, event_item_bytes);
    }
    void TearDown() override
    {
        batch_queue_free(m_events);
        for (const int fd : m_fds)
        {
            close(fd);
        }
        PortaldHome::TearDown();
    }
    // A registered TCP connection: the daemon's descriptor; the agent's end is kept.
    int tcpPeer(int* agentEnd = nullptr)
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // The pair is a Unix one and has no IP address, so the peer address is handed to the
        // buffers instead of being read from the socket.
        const struct sockaddr_storage address = loopback();
        // The receive and the send buffers are both opened under the same descriptor; tests look
        // up the connection's state by that number.
        nb_open(&netbuffer_recv, pair[0], &address);
        nb_open(&netbuffer_send, pair[0], &address);
        m_fds.push_back(pair[0]);
        m_fds.push_back(pair[1]);
        if (agentEnd != nullptr)
        {
            *agentEnd = pair[1];
        }
        return pair[0];
    }
    // The listener's push and a worker's handling of one frame.
    void handle(const std::string& frame, int sock = -1, const struct sockaddr_storage& from = loopback())
    {
        // The pop must return the frame just pushed, so the input queue has to be empty when this
        // is called.
        rem_msgpush(frame.data(), frame.size(), &from, sock);
        rem_msg_t* message = rem_msgpop();
        rem_set_current_message(message);
        HandleSecureMessage(message, m_events);
        // Cleared before the message is freed, so that no pointer to a freed message stays behind
        // as the current one.
        rem_set_current_message(nullptr);
        rem_msg_free(message);
    }
    // Takes the agent's events out of the queue, so a second call returns only what came in since.
    std::vector<std::string> queued(const char* agent)
    {
        std::vector<std::string> out;
        if (batch_queue_agent_size(m_events, agent) == 0)
        {
            return out;
        }
        const char* key = nullptr;
        // The drain serves whichever agent is next and reports it in key; the check below fails
        // when that is not the agent asked for. With several agents queued, ask in the order they
        // come up, as 002 before 001 in the events test. The callback owns each item: it copies
        // the bytes with their length and then frees the event.
        batch_queue_drain_next_ex(
            m_events, nullptr,
            [](void* item, void* data)
            {
                auto* event = static_cast<rem_event_t*>(item);
                static_cast<std::vector<std::string>*>(data)->emplace_back(event->data, event->size);
                event_item_free(event);
            },
            &out, &key);
        EXPECT_STREQ(key, agent);
        return out;
    }
    // The listener's close of a connection whose peer went; its number is free for the next one.
    void closedByTheNetwork(int sock)
    {
        _close_sock(&portald_keys, sock);
        // The socket must still be listed, since erasing the end iterator is undefined. Without
        // the removal TearDown would close the number a second time.
        m_fds.erase(std::find(m_fds.begin(), m_fds.end(), sock));
    }
    agent_keyentry_t* entry(int index) { return portald_keys.entries[index]; }
    bool closing(int sock) const { return netbuffer_recv.buffers[sock].closing != 0; }
};

TEST_F(Intake, RejectedFramesAreCountedPerReason)
{
    struct Case
    {
        const char* name;
        std::string frame;
        const char* from;
        const char* warning;
    };
    const std::vector<Case> cases {
        {"id not closed", "!12x", "127.0.0.1", "Incorrectly formatted message from '127.0.0.1'."},
        {"unknown id", "!999!" + agentMessage(kWeb, "x"), "127.0.0.1",
         "Message from '127.0.0.1' claims agent ID '999', which is not registered for that source address."},
        {"unknown source", agentMessage(kDb, "x"), "10.9.9.9",
         "(1213): Message from '10.9.9.9' not allowed. Cannot find the ID of the agent. Source agent ID is unknown."},
        {"empty", "!001!", "10.9.9.9", "Received message is empty from '10.9.9.9'"},
        {"undecipherable", "!001!:0123456789abcdef", "10.9.9.9", "Decrypt the message fail from '10.9.9.9'"},
    };
    for (const Case& test : cases)
    {
        ::testing::internal::CaptureStderr();
        // The log is captured per case, so a warning of one case cannot satisfy the next one.
        handle(test.frame, -1, ipv4(test.from));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(test.warning)) << test.name;
    }
    // Five different reasons, one counter: each rejected frame adds one to "unknown", and none
    // leaves an event behind.
    EXPECT_EQ(stat("received_breakdown", "unknown"), static_cast<double>(cases.size()));
    EXPECT_EQ(batch_queue_size(m_events), 0u);
}

TEST_F(Intake, RepeatedRejectionsAreFoldedIntoOneWarningPer90Seconds)
{
    const std::string frame = agentMessage(kDb, "x");
    ::testing::internal::CaptureStderr();
    // Three frames at second 100000: the first is warned about at once, the other two are only
    // counted.
    for (int i = 0; i < 3; ++i)
    {
        handle(frame, -1, ipv4("10.9.9.9"));
    }
    // At 89 s the fourth frame is still folded, which makes three untold. At 90 s the fifth is
    // warned about and carries the "3 more", so five frames give two warnings.
    rem_set_now(100000 + 89);
    handle(frame, -1, ipv4("10.9.9.9"));
    rem_set_now(100000 + 90);
    handle(frame, -1, ipv4("10.9.9.9"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Source agent ID is unknown (and 3 more like it in the last 90 s)"));
    size_t warnings = 0;
    for (size_t at = log.find("WARNING"); at != std::string::npos; at = log.find("WARNING", at + 1))
    {
        ++warnings;
    }
    EXPECT_EQ(warnings, 2u);
}

TEST_F(Intake, PingsAreAnsweredOverTcpAndUdp)
{
    int agentEnd = -1;
    const int sock = tcpPeer(&agentEnd);
    handle("#ping", sock);
    // The TCP answer waits in the send buffer until nb_send writes it: four bytes of length and
    // the five of "#pong" make nine.
    ASSERT_EQ(nb_send(&netbuffer_send, sock), 9);
    char answer[16] = {};
    ASSERT_EQ(read(agentEnd, answer, sizeof answer), 9);
    EXPECT_EQ(std::string(answer, 9), framed("#pong"));

    const int daemon = socket(AF_INET, SOCK_DGRAM, 0);
    const int agent = socket(AF_INET, SOCK_DGRAM, 0);
    m_fds.push_back(daemon);
    m_fds.push_back(agent);
    // Bound to port 0 and read back with getsockname, so the ping's source address is one at which
    // the answer can really be received.
    struct sockaddr_storage agentAddress = ipv4("127.0.0.1", 0);
    socklen_t length = sizeof(struct sockaddr_in);
    ASSERT_EQ(bind(agent, reinterpret_cast<struct sockaddr*>(&agentAddress), length), 0);
    ASSERT_EQ(getsockname(agent, reinterpret_cast<struct sockaddr*>(&agentAddress), &length), 0);
    // The UDP answer leaves through this global socket. It is set back to -1 because TearDown
    // closes the descriptor.
    portald_udp_socket = daemon;
    handle("#ping", -1, agentAddress);
    portald_udp_socket = -1;
    // The answer was sent before handle() returned, so it need not be waited for, and a missing
    // one fails the test instead of hanging it. A datagram has no length prefix: five bytes, not
    // nine.
    EXPECT_EQ(recv(agent, answer, sizeof answer, MSG_DONTWAIT), 5);
    EXPECT_EQ(std::string(answer, 5), "#pong");
    EXPECT_EQ(stat("received_breakdown", "ping"), 2.0);
}

TEST_F(Intake, EventsReachTheBatchQueueUnderTheirAgent)
{
    // The explicit length of 19 keeps the two zero bytes after the 17 characters of text; the
    // event is expected without them.
    handle(agentMessage(kDb, std::string("1:syslog:line one\0\0", 19)));
    handle("!001!" + agentMessage(kWeb, "1:syslog:from anywhere"), -1, ipv4("10.1.2.3"));
    // The "5:" and "s:" frames are accepted but do not go to this queue: they count neither as
    // events nor as unknown.
    handle(agentMessage(kDb, "5:dbsync payload"));
    handle(agentMessage(kDb, "s:stateful payload"));
    EXPECT_THAT(queued("002"), ::testing::ElementsAre("1:syslog:line one"));
    EXPECT_THAT(queued("001"), ::testing::ElementsAre("1:syslog:from anywhere"));
    EXPECT_EQ(stat("received_breakdown", "events"), 2.0);
    EXPECT_EQ(stat("received_breakdown", "unknown"), 0.0);

    // An upgrade acknowledgment is counted when well formed and still forwarded.
    const std::string ack = R"(u:upgrade_module:{"command":"upgrade_update_status","parameters":{"error":0}})";
    // Both texts are forwarded, but only the one that parses raises upgrade_ack.
    handle(agentMessage(kDb, ack));
    handle(agentMessage(kDb, "u:upgrade_module:not json"));
    EXPECT_THAT(queued("002"), ::testing::ElementsAre(ack, "u:upgrade_module:not json"));
    EXPECT_EQ(stat("received_breakdown", "upgrade_ack"), 1.0);
}

TEST_F(Intake, ARefusedEventIsCountedAsFailed)
{
    // With room for one event per agent, the first fits and any further one is refused until the
    // queue is drained.
    batch_queue_set_agent_max(m_events, 1);
    handle(agentMessage(kDb, "1:a:first"));
    ::testing::internal::CaptureStderr();
    handle(agentMessage(kDb, "1:a:second"));
    // The first refusal is told at once with the running total; it starts the interval in which
    // later ones are gathered.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Events queue discarded 1 event(s) so far."));
    EXPECT_EQ(stat("received_breakdown", "events_failed"), 1.0);

    // Later refusals are told with their true count within a minute, though nothing
    // is refused after them, and what is left at a stop is told then.
    const time_t start = rem_now();
    ::testing::internal::CaptureStderr();
    // Four refusals at second 0 stay silent at 59 s and are told together at 60 s, as "4 event(s)
    // in the last 60 s".
    for (int i = 0; i < 4; ++i)
    {
        handle(agentMessage(kDb, "1:a:refused"));
    }
    rem_set_now(start + 59);
    rem_report_dropped_events(0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("Events queue discarded")));
    ::testing::internal::CaptureStderr();
    rem_set_now(start + 60);
    rem_report_dropped_events(0);
    handle(agentMessage(kDb, "1:a:refused at the stop"));
    // The argument 1 reports without waiting for the minute. The clock has not moved since the
    // last report, yet the text gives 1 s as the shortest interval.
    rem_report_dropped_events(1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Events queue discarded 4 event(s) in the last 60 s."));
    EXPECT_THAT(log, HasSubstr("Events queue discarded 1 event(s) in the last 1 s."));
    // One refusal at first, four gathered and one at the stop make six.
    EXPECT_EQ(stat("received_breakdown", "events_failed"), 6.0);
}

TEST_F(Intake, ControlMessagesBindTheAgentToItsConnection)
{
    const int sock = tcpPeer();
    // A new connection counts as unauthenticated until a control message of a known agent binds
    // it, which takes the count from 1 to 0 below.
    ASSERT_EQ(nb_unauthenticated_count(&netbuffer_recv), 1u);
    handle(agentMessage(kDb, "#!-agent startup {\"version\":\"v4.9.0\"}"), sock);
    EXPECT_EQ(entry(kDb)->socket, sock);
    EXPECT_EQ(entry(kDb)->transport, REMOTE_TCP);
    EXPECT_EQ(entry(kDb)->last_received, 100000);
    EXPECT_EQ(nb_unauthenticated_count(&netbuffer_recv), 0u);
    EXPECT_EQ(stat("received_breakdown", "control"), 1.0);

    // A control message whose connection closed after it was queued is dropped.
    const std::string late = agentMessage(kDb, "#!-keepalive");
    const struct sockaddr_storage from = loopback();
    rem_msgpush(late.data(), late.size(), &from, sock);
    rem_msg_t* message = rem_msgpop();
    // Giving the connection the message's own counter plays a close that came after the push: the
    // message is then no newer than the close and must not be applied to whoever holds the number
    // now. The step lies between pop and handling, so handle() cannot be used here.
    rem_setCounter(sock, message->counter);
    rem_set_current_message(message);
    HandleSecureMessage(message, m_events);
    rem_set_current_message(nullptr);
    rem_msg_free(message);
    EXPECT_EQ(stat("received_breakdown", "dequeued_after"), 1.0);
}

// An agent bound to connection A sends from connection B.
TEST_F(Intake, SecondConnectionsFollowTheTakeOverRules)
{
    struct Case
    {
        const char* name;
        int overtake;
        time_t silentFor;      // since the agent's last frame
        time_t conflictSince;  // since the first refused reconnect, 0 for none
        bool unproven;
        bool takesOver;
        bool warnsKeyInUse;
    };
    // With an overtake time of 60, a session silent for 10 s is kept and one silent for 61 s is
    // lost. The key warning has the same edge: a conflict of 60 s is still quiet, one of 61 s is
    // told. An overtake time of 0 switches the idle rule off, so even 100000 s of silence keep the
    // session, and the conflict is warned about immediately. An unproven session yields in either
    // setting.
    const std::vector<Case> cases {
        {"refused quietly at first", 60, 10, 0, false, false, false},
        {"still quiet within the overtake time", 60, 10, 60, false, false, false},
        {"warned after the overtake time", 60, 10, 61, false, false, true},
        {"idle session taken over", 60, 61, 0, false, true, false},
        {"unproven session taken over", 60, 10, 0, true, true, false},
        {"overtake 0 never idles", 0, 100000, 0, false, false, true},
        {"overtake 0 still yields to unproven", 0, 10, 0, true, true, false},
    };
    for (const Case& test : cases)
    {
        portald_remote.connection_overtake_time = test.overtake;
        // Repeated warnings are folded, so without this reset the warning of an earlier case could
        // swallow the one expected here.
        TEST_rem_reset_rejections();
        const int a = tcpPeer();
        const int b = tcpPeer();
        agent_keyentry_t* e = entry(kDb);
        e->socket = a;
        // The binding has two halves, the entry's socket field and the socket table of the key
        // store; both are undone at the end of the case.
        TV_AddSocket(&portald_keys, kDb, a);
        e->last_received = rem_now() - test.silentFor;
        // Zero means that no conflict is running, so it is passed on as it is and not turned into
        // a time.
        e->session_conflict_since = test.conflictSince != 0 ? rem_now() - test.conflictSince : 0;
        e->session_unproven = test.unproven ? 1 : 0;
        ::testing::internal::CaptureStderr();
        handle(agentMessage(kDb, "1:event"), b);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(queued("002").size(), test.takesOver ? 1u : 0u) << test.name;
        // Exactly one of the two connections is shut down: A when B takes over, otherwise B, whose
        // event is then dropped.
        EXPECT_EQ(closing(a), test.takesOver) << test.name;
        EXPECT_EQ(closing(b), !test.takesOver) << test.name;
        EXPECT_EQ(log.find("Agent key already in use: agent ID '002' (source IP: 127.0.0.1)") != std::string::npos,
                  test.warnsKeyInUse)
            << test.name << log;
        if (test.takesOver)
        {
            // An event frees the session from A without binding it to B; it is a control message
            // that binds, as the test above shows.
            EXPECT_EQ(e->socket, -1) << test.name;
            EXPECT_EQ(e->session_unproven, 0) << test.name;
        }
        e->socket = -1;
        TV_DeleteSocket(&portald_keys, a);
    }
}

// A connection's descriptor number is the next connection's as soon as it is closed. Whichever way 002's own
// connection went, another agent's connection that took its number is neither shut down nor bound to 002, when
// 002 takes over its session again.
TEST_F(Intake, AGoneConnectionsNumberTakenByAnotherAgentIsLeftToIt)
{
    portald_remote.connection_overtake_time = 60;
    const std::string startup = "#!-agent startup {\"version\":\"v4.9.0\"}";
    const std::string shutdown = "#!-agent shutdown ";
    // Together these two do the work of handle(), split so that a connection can be closed while
    // its message is still waiting.
    const auto pushed = [](const std::string& frame, int sock)
    {
        const struct sockaddr_storage from = loopback();
        rem_msgpush(frame.data(), frame.size(), &from, sock);
        return rem_msgpop();
    };
    const auto handled = [this](rem_msg_t* message)
    {
        rem_set_current_message(message);
        HandleSecureMessage(message, m_events);
        rem_set_current_message(nullptr);
        rem_msg_free(message);
    };
    enum class Gone
    {
        AfterItsShutdownWasHandled,
        BeforeItsShutdownWasHandled,
        AsItsSessionWasTakenOver,
    };
    const struct
    {
        const char* name;
        Gone gone;
    } cases[] = {
        {"a shutdown, then its connection closed", Gone::AfterItsShutdownWasHandled},
        {"a connection closed with its shutdown still queued", Gone::BeforeItsShutdownWasHandled},
        // The worker read 002's connection just before the listener closed it.
        {"the old connection closed while a take-over was handled", Gone::AsItsSessionWasTakenOver},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int first = tcpPeer();
        handle(agentMessage(kDb, startup), first);
        ASSERT_EQ(entry(kDb)->socket, first);
        // The next connection of 002 takes its session over.
        entry(kDb)->session_unproven = 1;
        const int second = tcpPeer();
        // The number the kernel will hand out next: that of the second connection, or of the first
        // in the take-over case.
        int freed = second;
        rem_msg_t* takeOver = nullptr;
        switch (c.gone)
        {
            case Gone::AfterItsShutdownWasHandled:
                handle(agentMessage(kDb, shutdown), second);
                closedByTheNetwork(second);
                break;
            case Gone::BeforeItsShutdownWasHandled:
                // The shutdown is pushed while its connection is open and handled after the close,
                // so it speaks for a number that no longer belongs to 002.
                takeOver = pushed(agentMessage(kDb, shutdown), second);
                closedByTheNetwork(second);
                handled(takeOver);
                break;
            case Gone::AsItsSessionWasTakenOver:
                // Only queued here. It is handled further down, once 001 holds the number of the
                // first connection.
                takeOver = pushed(agentMessage(kDb, "1:event"), second);
                closedByTheNetwork(first);
                freed = first;
                break;
        }
        const int other = tcpPeer();
        // Descriptors are given out lowest free number first. If the new connection got another
        // number, the rest of the case would prove nothing.
        ASSERT_EQ(other, freed) << "the lowest free number";
        handle("!001!" + agentMessage(kWeb, startup), other);
        ASSERT_EQ(entry(kWeb)->socket, other);
        if (c.gone == Gone::AsItsSessionWasTakenOver)
        {
            // Puts back the binding as the worker saw it before the close. The number now belongs
            // to 001, whose connection must survive the take-over.
            entry(kDb)->socket = first;
            handled(takeOver);
        }
        else
        {
            // 002 comes back once its session is idle.
            entry(kDb)->last_received = rem_now() - 61;
            handle(agentMessage(kDb, startup), tcpPeer());
        }
        EXPECT_FALSE(closing(other));
        EXPECT_EQ(entry(kWeb)->socket, other);
        if (c.gone != Gone::AsItsSessionWasTakenOver)
        {
            EXPECT_NE(entry(kDb)->socket, other);
        }
        queued("002");
        for (const int sock : {first, second, other})
        {
            // One of the first two is already closed, and its number is also that of the other
            // connection. A number that appears twice in the list is closed the first time and
            // skipped the second, because closing takes it out of m_fds.
            if (std::find(m_fds.begin(), m_fds.end(), sock) != m_fds.end())
            {
                closedByTheNetwork(sock);
            }
        }
        // Both agents are unbound, so the next case does not start with numbers of closed
        // connections.
        entry(kDb)->socket = -1;
        entry(kWeb)->socket = -1;
    }
}

TEST_F(Intake, InputQueueKeepsItsByteQuota)
{
    rem_set_input_queue_max_bytes(1024);
    const struct sockaddr_storage from = loopback();
    const std::string big(2000, 'b');
    const std::string part(400, 'p');
    EXPECT_EQ(rem_msgpush(big.data(), big.size(), &from, -1), -1) << "larger than the whole quota";
    EXPECT_EQ(rem_msgpush(part.data(), part.size(), &from, -1), 0);
    EXPECT_EQ(rem_msgpush(part.data(), part.size(), &from, -1), 0);
    // 800 of the 1024 bytes are in use, so 400 more do not fit. The 224 pushed next fill the quota
    // exactly, which is allowed.
    EXPECT_EQ(rem_msgpush(part.data(), part.size(), &from, -1), -1) << "224 bytes left";
    EXPECT_EQ(rem_msgpush(part.data(), 224, &from, -1), 0);
    EXPECT_EQ(rem_get_input_bytes_used(), 1024u);
    // Taking out the first 400 bytes leaves 624 in use, and another 400 bring it back to 1024.
    popFrames(1);
    EXPECT_EQ(rem_msgpush(part.data(), part.size(), &from, -1), 0);
    // The frame of 2000 bytes and the third one of 400.
    EXPECT_EQ(stat("received_breakdown", "discarded"), 2.0);
    // The first discard was told at once; the second is told at the stop.
    ::testing::internal::CaptureStderr();
    rem_report_input_discards(1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Input queue discarded 1 event(s) in the last"));
    // The frames of 400, 224 and 400 bytes still queued are removed and the quota is set back,
    // since both outlive this test.
    popFrames(3);
    rem_set_input_queue_max_bytes(0);
}

TEST_F(Intake, AStopWaitsForTheFramesQueuedAndThoseInAWorkersHand)
{
    const struct sockaddr_storage from = loopback();
    for (const char* text : {"one", "two", "three"})
    {
        ASSERT_EQ(rem_msgpush(text, strlen(text), &from, -1), 0);
    }
    // The drain gives up after its time limit and returns how many frames are still unfinished.
    EXPECT_EQ(rem_queue_drain(20), 3u) << "no worker took any";
    rem_msg_t* inHand = rem_msgpop();
    // Two frames are popped and finished. The one in hand has left the queue but still counts
    // until rem_msg_done.
    popFrames(2);
    EXPECT_EQ(rem_queue_drain(20), 1u) << "one in a worker's hand";
    std::thread worker(
        [inHand]
        {
            usleep(50000);
            rem_msg_done(inHand);
        });
    // The limit is far above the 50 ms the worker takes, so 0 shows that the drain waited for the
    // frame in hand.
    EXPECT_EQ(rem_queue_drain(5000), 0u);
    worker.join();
}
} // namespace
