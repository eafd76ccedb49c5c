// Tests of auth_remove_agent over a socket pair: every answer's status, closed sockets,
// refusals logged or printed, errors ending the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <daemon_clients/agent_requests.h>
#include <testkit/socketVocabulary.hpp>
#include <tv_net/tv_net.h>

using ::testing::HasSubstr;

namespace
{
// One end of a socket pair for the client; the other answers like the enrollment daemon.
class AuthPeer
{
public:
    // An empty answer closes without one.
    explicit AuthPeer(std::string answer)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds), 0);
        // The lambda copies the answer but reaches the members through this, so the object has to
        // stay in place until the join.
        m_thread = std::thread(
            [this, answer]
            {
                std::vector<char> buffer(OS_MAXSTR + 1, '\0');
                const int got = TV_RecvSecureTCP(m_fds[1], buffer.data(), OS_MAXSTR);
                // A failed or empty read leaves m_request empty, which a test then sees as a
                // request that does not match.
                if (got > 0)
                {
                    m_request.assign(buffer.data(), static_cast<size_t>(got));
                }
                // With an empty answer the client reads the end of the stream where a frame header
                // should be.
                if (!answer.empty())
                {
                    TV_SendSecureTCP(m_fds[1], static_cast<uint32_t>(answer.size()), answer.data());
                }
                close(m_fds[1]);
            });
    }
    // request() may have joined the thread already, and joining twice throws, hence the check. The
    // client's end is closed last, after the thread has finished with the pair.
    ~AuthPeer()
    {
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        close(m_fds[0]);
    }
    int client() const { return m_fds[0]; }
    // Joining first makes m_request complete and readable without a lock. Call it once per peer,
    // after the client has sent its request: a second join throws std::system_error.
    std::string request()
    {
        m_thread.join();
        return m_request;
    }

private:
    int m_fds[2] {-1, -1};
    std::thread m_thread;
    std::string m_request;
};

TEST(AuthRemoveCode, StatusOfEveryAnswer)
{
    // The result is the return value and the status is what the out parameter holds afterwards. A
    // refusal such as error 4 still returns 0, because the daemon did answer. An answer without a
    // numeric error returns -1.
    struct Case
    {
        std::string answer;
        int result;
        int status;
    };
    const Case cases[] = {
        {R"({"error":0,"message":"Agent deleted successfully."})", 0, 0},
        {R"({"error":4,"message":"Invalid agent ID"})", 0, 4},
        {R"({"message":"no number"})", -1, -7},
        {R"({"error":"4"})", -1, -7},
        {"not json", -1, -7},
        {"", -1, -7},
    };
    for (const auto& c : cases)
    {
        AuthPeer peer(c.answer);
        // -7 appears in no answer, so finding it afterwards proves that a failed call left the
        // status untouched.
        int status = -7;
        EXPECT_EQ(auth_remove_agent_code(peer.client(), "002", &status), c.result) << c.answer;
        EXPECT_EQ(status, c.status) << c.answer;
        const std::string request = peer.request();
        EXPECT_EQ(request, R"({"arguments":{"id":"002"},"function":"remove"})");
        EXPECT_EQ(testkit::authUndeclared(request), "");
    }
    // A null status pointer is accepted, while a null id gives -1. The peer answers one request
    // and then closes.
    AuthPeer peer(R"({"error":0})");
    EXPECT_EQ(auth_remove_agent_code(peer.client(), "003", nullptr), 0);
    EXPECT_EQ(auth_remove_agent_code(peer.client(), nullptr, nullptr), -1);
}

TEST(AuthRemoveCode, ClosedSocketFailsWithoutEndingTheProcess)
{
    // Writing to a socket whose peer is closed raises SIGPIPE, which by default ends the process.
    // Ignored, it becomes an error return that the test can check.
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    int status = -7;
    EXPECT_EQ(auth_remove_agent_code(fds[0], "002", &status), -1);
    EXPECT_EQ(status, -7);
    close(fds[0]);
}

// Unlike auth_remove_agent_code, a refusal returns -1 here. With a last argument of 0 the number
// and message go to stderr; with 1 the answer goes to stdout exactly as received, even without a
// message.
TEST(AuthRemoveCommandLine, RefusalIsLoggedOrPrinted)
{
    {
        AuthPeer peer(R"({"error":0,"message":"Agent deleted successfully."})");
        EXPECT_EQ(auth_remove_agent(peer.client(), "002", 0), 0);
    }
    {
        AuthPeer peer(R"({"error":4,"message":"Invalid agent ID"})");
        testing::internal::CaptureStderr();
        EXPECT_EQ(auth_remove_agent(peer.client(), "009", 0), -1);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("4: Invalid agent ID"));
    }
    {
        AuthPeer peer(R"({"error":5})");
        testing::internal::CaptureStdout();
        EXPECT_EQ(auth_remove_agent(peer.client(), "009", 1), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), R"({"error":5})");
    }
}

TEST(AuthRemoveCommandLineDeathTest, TransportAndFormatErrorsEndTheProcess)
{
    // The threadsafe style runs the test binary anew for each death test instead of only forking,
    // which matters because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<std::string, std::string> cases[] = {
        {"", "Empty message from local server."},
        {"not json", "Parsing JSON response."},
        {R"({"message":"x"})", "No such status from response."},
    };
    for (const auto& [answer, message] : cases)
    {
        // The peer is built inside the statement, so its thread and sockets belong to the child
        // process that exits. The message is looked for in that child's stderr.
        EXPECT_EXIT(
            {
                AuthPeer peer(answer);
                auth_remove_agent(peer.client(), "002", 0);
            },
            testing::ExitedWithCode(1), HasSubstr(message))
            << answer;
    }
}
} // namespace
