// Tests of the legacy listener on a loopback TCP socket, pass by pass: framing, oversized
// frames, the unauthenticated cap, the stop's last read, descriptor exhaustion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <portald/network/listener.h>
#include <tv_net/tv_net.h>

#include "portaldFixture.hpp"

using ::testing::HasSubstr;

namespace
{
// The main thread's loop over a real loopback TCP listener, driven pass by pass.
class Listener : public PortaldHome
{
protected:
    uint16_t m_port = 0;
    std::vector<int> m_agents;

    // The cap is set to 64 so that a test can reach it with 64 loopback connections.
    std::string options() const override { return "portald.unauthenticated_max=64\n"; }
    // Builds the listener that rem_listener_pass drives: a TCP socket, its real port, and a notify
    // object watching the socket for reads. The base SetUp runs first because this one then
    // overwrites global state.
    void SetUp() override
    {
        PortaldHome::SetUp();
        portald_remote.protocol = REMOTE_TCP;
        // Port 0 lets the kernel choose a free port, so parallel runs do not collide; getsockname
        // then reads the choice back for connectAgent.
        portald_tcp_socket = TV_BindTCPPort(0, "127.0.0.1", 0);
        ASSERT_GE(portald_tcp_socket, 0);
        struct sockaddr_in address {};
        socklen_t length = sizeof address;
        ASSERT_EQ(getsockname(portald_tcp_socket, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
        portald_notify = wnotify_init(1024);
        ASSERT_NE(portald_notify, nullptr);
        ASSERT_EQ(wnotify_add(portald_notify, portald_tcp_socket, WO_READ), 0);
    }
    // Closes the agents' ends, then the notify object and the listening socket. Both globals go
    // back to their empty values, so the next test cannot pick up a stale pointer or a reused
    // descriptor number.
    void TearDown() override
    {
        for (const int fd : m_agents)
        {
            close(fd);
        }
        wnotify_close(portald_notify);
        portald_notify = nullptr;
        close(portald_tcp_socket);
        portald_tcp_socket = -1;
        PortaldHome::TearDown();
    }
    // Connects over loopback and returns the agent's end. The kernel completes the connection
    // through the listen backlog, so this succeeds before the daemon accepts; a later
    // rem_listener_pass does that. TearDown closes the descriptor, so a test must not close it
    // itself.
    int connectAgent()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
        m_agents.push_back(fd);
        return fd;
    }
    // Reads one number from the "metrics" object of a freshly built state document. The name must
    // exist there, as the lookup result is dereferenced directly. The value is copied out before
    // the document is deleted.
    double metric(const char* name)
    {
        cJSON* state = rem_create_state_json();
        const double value = cJSON_GetObjectItem(cJSON_GetObjectItem(state, "metrics"), name)->valuedouble;
        cJSON_Delete(state);
        return value;
    }
};

TEST_F(Listener, AcceptsFramesAndClosesAtEndOfFile)
{
    const int agent = connectAgent();
    rem_listener_pass(1000);
    EXPECT_EQ(metric("tcp_sessions"), 1.0);
    EXPECT_EQ(metric("tcp_sessions_unassociated"), 1.0);
    // Two frames go out in one write, 9 + 14 = 23 bytes with the 4-byte headers, so the pass has
    // to cut them apart itself.
    const std::string frames = framed("#ping") + framed(std::string(10, 'x'));
    ASSERT_EQ(write(agent, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    rem_listener_pass(1000);
    EXPECT_EQ(popFrames(2)[0], "#ping");
    // Closing only the sending direction makes the daemon read end of file while the agent's
    // descriptor stays open for TearDown.
    shutdown(agent, SHUT_WR);
    rem_listener_pass(1000);
    EXPECT_EQ(metric("tcp_sessions"), 0.0);
    EXPECT_EQ(metric("tcp_sessions_unassociated"), 0.0);
}

TEST_F(Listener, OversizedFrameClosesThePeerWithReasonFive)
{
    const int agent = connectAgent();
    rem_listener_pass(1000);
    // The length is little-endian: 1 + 1 * 65536 = 65537, one more than the largest frame
    // accepted. No payload follows, so the refusal rests on the header alone.
    const char header[4] = {1, 0, 1, 0}; // 65537
    ASSERT_EQ(write(agent, header, 4), 4);
    ::testing::internal::CaptureStderr();
    rem_listener_pass(1000);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Too big message size from '127.0.0.1', socket"));
    EXPECT_EQ(metric("tcp_sessions"), 0.0);
    char byte;
    // A result of 0 is end of file. The socket is blocking, so this read waits for the daemon's
    // close to arrive.
    EXPECT_EQ(read(agent, &byte, 1), 0) << "the daemon closed the connection";
}

TEST_F(Listener, PeersBeyondTheUnauthenticatedCapAreRefusedAndIdleOnesReaped)
{
    for (int i = 0; i < 64; ++i)
    {
        // One pass follows each connection, so each is accepted before the next one arrives and
        // the count climbs to exactly 64.
        connectAgent();
        rem_listener_pass(1000);
    }
    EXPECT_EQ(metric("tcp_sessions_unassociated"), 64.0);
    // The 65th connect still succeeds, because the kernel completes it; the refusal shows only as
    // end of file on the read below.
    const int refused = connectAgent();
    ::testing::internal::CaptureStderr();
    // The fake clock moves on by a second for each of the two passes, and the capture spans both,
    // so the test does not depend on which of them writes the report.
    rem_set_now(100001);
    rem_listener_pass(1000);
    rem_set_now(100002);
    rem_listener_pass(0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Refused 1 legacy TCP connection(s): 64 connections are already waiting to authenticate"));
    char byte;
    EXPECT_EQ(read(refused, &byte, 1), 0);
    // Sixty seconds after they were opened, once a second, they go.
    rem_set_now(100000 + 60);
    rem_listener_pass(0);
    EXPECT_EQ(metric("tcp_sessions_unassociated"), 0.0);
    // The main thread reads end of file from the shut-down peers and closes them.
    for (int i = 0; i < 64; ++i)
    {
        // One pass per peer is enough even if a pass closes only a single connection.
        rem_listener_pass(0);
    }
    EXPECT_EQ(metric("tcp_sessions"), 0.0);
}

// A stop's last read takes every frame the agents' hosts acknowledged, those of a connection
// still in the backlog too, and nothing after: a later line is refused, as is a new connection.
TEST_F(Listener, TheLastReadTakesWhatTheConnectionsHoldAndRefusesLaterLines)
{
    const int accepted = connectAgent();
    rem_listener_pass(1000);
    const std::string held = framed("one") + framed("two") + framed("three");
    ASSERT_EQ(write(accepted, held.data(), held.size()), static_cast<ssize_t>(held.size()));
    const int waiting = connectAgent();
    // The last piece is cut to 5 bytes, the 4-byte header and the "h", so it never becomes a
    // frame. No pass runs after this connect, which leaves the connection in the backlog.
    const std::string backlog = framed("four") + framed("five") + framed("half").substr(0, 5);
    ASSERT_EQ(write(waiting, backlog.data(), backlog.size()), static_cast<ssize_t>(backlog.size()));
    // Both writes are on the daemon's host before the last read.
    usleep(100000);
    rem_listener_finish();
    // Three frames from the accepted connection and two from the waiting one make 5; the cut frame
    // is not counted.
    EXPECT_EQ(rem_input_sequence(), 5u);
    std::vector<std::string> frames = popFrames(5);
    // Sorting keeps the check independent of the order in which the two connections are read.
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames, (std::vector<std::string> {"five", "four", "one", "three", "two"}));

    // The daemon's host resets a connection that sends on; its next write fails.
    const std::string late = framed("late");
    int error = 0;
    // The first sends may still succeed, since the reset takes time to come back. Up to 100 tries,
    // 10 ms apart, give it about a second; if none fails, error stays 0 and the check below fails.
    for (int i = 0; i < 100 && error == 0; ++i)
    {
        // MSG_NOSIGNAL turns a broken pipe into EPIPE; otherwise SIGPIPE would end the test
        // process.
        if (send(accepted, late.data(), late.size(), MSG_NOSIGNAL) < 0)
        {
            error = errno;
        }
        usleep(10000);
    }
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << strerror(error);
    // The socket is opened by hand because connectAgent expects the connection to succeed.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    close(fd);
    // The sequence is still 5, so none of the late sends became input, even those the kernel took.
    EXPECT_EQ(rem_input_sequence(), 5u);
}

TEST_F(Listener, DescriptorExhaustionPausesTheListenerUntilDescriptorsAreFree)
{
    // The body runs in a child process, so the lowered limit and the paused listener cannot leak
    // into other tests. Only the exit code and stderr come back: code 0 means a session was
    // accepted in the end, and the pattern requires the failure report to come before the recovery
    // report.
    EXPECT_EXIT(
        {
            // Agents' sockets first: once the limit is lowered, accept has no descriptor left.
            std::vector<int> agents;
            for (int i = 0; i < 3; ++i)
            {
                // A new socket gets the lowest free number, so every number below the last one is
                // taken. If the last is 12, the limit becomes 13 and descriptors 0 to 12 are all
                // in use.
                agents.push_back(socket(AF_INET, SOCK_STREAM, 0));
            }
            struct rlimit saved {};
            getrlimit(RLIMIT_NOFILE, &saved);
            struct rlimit low = saved;
            low.rlim_cur = static_cast<rlim_t>(agents.back() + 1);
            setrlimit(RLIMIT_NOFILE, &low);
            struct sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(m_port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            for (const int fd : agents)
            {
                // Connecting uses the descriptors already held, so it works under the lowered
                // limit and leaves three connections for the daemon to accept.
                connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
            }
            rem_set_now(100010);
            rem_listener_pass(1000); // EMFILE: paused
            rem_set_now(100011);
            rem_listener_pass(0); // re-added, fails again
            setrlimit(RLIMIT_NOFILE, &saved);
            rem_set_now(100012);
            for (int i = 0; i < 4; ++i)
            {
                // Several passes give the listener room to be watched again and then to accept;
                // one session is enough for success.
                rem_listener_pass(200);
            }
            exit(metric("tcp_sessions") >= 1.0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "Legacy TCP listener: 1 failed attempt\\(s\\) to accept connections since the last report; last error: "
        "Too many open files(.|\\n)*Legacy TCP listener: accepting connections again; [0-9]+ attempt\\(s\\) failed "
        "over [0-9]+ s; last error: Too many open files");
}

// Checks the accept ceiling for two known limits and an unknown one. Half of 1024 is 512 and half
// of 65536 is 32768; with -1 the ceiling is the largest int, which means no bound, and a warning
// says so.
TEST(DescriptorReserve, KeepsHalfTheLimitAtMost)
{
    ::testing::internal::CaptureStderr();
    rem_set_descriptor_reserve(1024);
    EXPECT_EQ(TEST_rem_accept_ceiling(), 512);
    // The HTTPS cap derived from the limit (three quarters of it) takes the reserve to half.
    rem_set_descriptor_reserve(65536);
    EXPECT_EQ(TEST_rem_accept_ceiling(), 32768);
    rem_set_descriptor_reserve(-1);
    EXPECT_EQ(TEST_rem_accept_ceiling(), 2147483647);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("The file descriptor limit could not be determined: no descriptor reserve is kept."));
    set_rids_fd_limit(2147483647);
}
} // namespace
