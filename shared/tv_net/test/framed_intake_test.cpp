// Tests of TV_FramedIntake over a socket folder: each way a connection ends, stalled
// clients, room made for new ones, descriptors running out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tv_net/framed_intake.h>
#include <tv_net/tv_net.h>

#include "socket_dir.h"

namespace
{
// The header is built from the announced length alone, so a test can promise a size that the
// payload does not have. The conversion named for reading also serves for writing, because
// swapping bytes, or leaving them as they are, is its own inverse.
std::string frame(const std::string& payload, uint32_t announced)
{
    const uint32_t wire = tv_len_from_wire(announced);
    return std::string(reinterpret_cast<const char*>(&wire), 4) + payload;
}

// Announces the true size. The tests cut the result to play an unfinished client: frame("abcdef")
// is 10 bytes, so its first 6 are the whole header and "ab".
std::string frame(const std::string& payload)
{
    return frame(payload, static_cast<uint32_t>(payload.size()));
}

// Waits until the intake has finished one connection, for up to two seconds.
std::vector<TV_FramedIntake::Request> untilDone(TV_FramedIntake& intake, int listener, int deadlineMs)
{
    std::vector<TV_FramedIntake::Request> done;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The list may still be empty when the two seconds are over, so callers check its size before
    // they touch done[0].
    while (done.empty() && std::chrono::steady_clock::now() < end)
    {
        // EXPECT and not ASSERT, because an ASSERT needs a function that returns nothing.
        EXPECT_EQ(intake.wait(listener, deadlineMs, 50, done), 0);
    }
    return done;
}

// The fixture closes only its own three descriptors; those a test keeps in local variables, or
// gets back in a request, are closed by the test.
class FramedIntakeTest : public SocketDirTest
{
};
} // namespace

TEST_F(FramedIntakeTest, EachWayAConnectionEndsHasItsOutcome)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool closeAfter;
        TV_FramedIntake::Outcome outcome;
        std::string request;
    };
    // The intake below takes payloads of up to 64 bytes, so 64 must pass and 65 must be refused. A
    // close before the frame is whole gives the same outcome as a length of zero, while the same 6
    // bytes without a close run into the deadline.
    const std::vector<Case> cases {
        {"whole frame", frame("getstats"), false, TV_FramedIntake::TV_INTAKE_COMPLETE, "getstats"},
        {"largest frame", frame(std::string(64, 'x')), false, TV_FramedIntake::TV_INTAKE_COMPLETE, std::string(64, 'x')},
        {"length zero", frame(""), false, TV_FramedIntake::TV_INTAKE_EMPTY, ""},
        {"closed in the header", frame("abc").substr(0, 2), true, TV_FramedIntake::TV_INTAKE_EMPTY, ""},
        {"closed in the payload", frame("abcdef").substr(0, 6), true, TV_FramedIntake::TV_INTAKE_EMPTY, ""},
        {"one byte too long", frame(std::string(65, 'x')), false, TV_FramedIntake::TV_INTAKE_OVERSIZED, ""},
        {"stalled in the payload", frame("abcdef").substr(0, 6), false, TV_FramedIntake::TV_INTAKE_TIMED_OUT, ""},
        {"silent", "", false, TV_FramedIntake::TV_INTAKE_TIMED_OUT, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int pair[2];
        // The intake reads pair[0] and the test plays the client on pair[1]. A fresh pair and a
        // fresh intake per case keep leftover bytes from reaching the next one.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        TV_FramedIntake intake(64, 8);
        intake.add(pair[0], 200);
        ASSERT_EQ(send(pair[1], c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
        if (c.closeAfter)
        {
            // Ends only the sending direction: the intake sees the end of the stream, and pair[1]
            // stays open for the common close at the end of the loop.
            shutdown(pair[1], SHUT_WR);
        }
        // No listener is passed, since the connection was handed in with add().
        const auto done = untilDone(intake, -1, 200);
        ASSERT_EQ(done.size(), 1U);
        // The finished connection comes back as the same descriptor and still open, no longer
        // counted as pending; closing it is up to the caller.
        EXPECT_EQ(done[0].fd, pair[0]);
        EXPECT_EQ(done[0].outcome, c.outcome);
        EXPECT_EQ(intake.pending(), 0U);
        // Handed back blocking, for the caller's timed sends.
        EXPECT_EQ(fcntl(done[0].fd, F_GETFL) & O_NONBLOCK, 0);
        if (c.outcome == TV_FramedIntake::TV_INTAKE_COMPLETE)
        {
            EXPECT_EQ(std::string(done[0].data.data(), done[0].length), c.request);
            // The terminator lies one past the length and is not counted in it. Reading it with
            // at() makes a missing byte an exception instead of a read past the end.
            EXPECT_EQ(done[0].data.at(done[0].length), '\0');
        }
        close(pair[0]);
        close(pair[1]);
    }
}

// The room of 64 is more than the 50 stalled clients and the one whole request, so no connection
// has to give way and only the reading side by side is tested.
TEST_F(FramedIntakeTest, FiftyStalledClientsDoNotDelayAWholeRequest)
{
    const std::string sock = path("local.sock");
    m_listener = TV_BindUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
    ASSERT_GE(m_listener, 0);
    std::vector<int> stalled;
    for (int i = 0; i < 50; ++i)
    {
        stalled.push_back(TV_ConnectUnixDomain(sock.c_str(), SOCK_STREAM, 65536));
        ASSERT_GE(stalled.back(), 0);
        // Half a header, or a header and half a payload.
        const std::string part = i % 2 == 0 ? frame("x").substr(0, 2) : frame("getstats").substr(0, 7);
        ASSERT_EQ(send(stalled.back(), part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
    }
    TV_FramedIntake intake(65536, 64);
    std::vector<TV_FramedIntake::Request> done;
    // A deadline far beyond the test: only reading them side by side lets the normal one through.
    for (int i = 0; i < 20 && intake.pending() < stalled.size(); ++i)
    {
        ASSERT_EQ(intake.wait(m_listener, 60000, 50, done), 0);
    }
    // All 50 must be inside the intake before the normal client comes, otherwise it would not be
    // competing with them.
    ASSERT_EQ(intake.pending(), stalled.size());

    m_client = TV_ConnectUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
    // Sends 8 bytes without a terminator, so the string comparison below relies on the one the
    // intake adds.
    ASSERT_EQ(TV_SendSecureTCP(m_client, 8, "getstats"), 0);
    done = untilDone(intake, m_listener, 60000);
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].outcome, TV_FramedIntake::TV_INTAKE_COMPLETE);
    EXPECT_STREQ(done[0].data.data(), "getstats");
    // The stalled clients must still be waiting: finishing one request may not end the others.
    EXPECT_EQ(intake.pending(), stalled.size());
    close(done[0].fd);
    for (const int fd : stalled)
    {
        close(fd);
    }
}

TEST_F(FramedIntakeTest, ANewClientTakesTheRoomOfTheOneNearestItsDeadline)
{
    const std::string sock = path("local.sock");
    m_listener = TV_BindUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
    // Room for two connections only, so the third client forces a choice.
    TV_FramedIntake intake(65536, 2);
    std::vector<int> clients;
    std::vector<TV_FramedIntake::Request> done;
    for (int i = 0; i < 2; ++i)
    {
        clients.push_back(TV_ConnectUnixDomain(sock.c_str(), SOCK_STREAM, 65536));
        // Waits for each client to be taken before the next connects, so that the two get their
        // deadlines one after the other and the first is nearest to its own.
        for (int j = 0; j < 20 && intake.pending() <= static_cast<size_t>(i); ++j)
        {
            ASSERT_EQ(intake.wait(m_listener, 60000, 50, done), 0);
        }
    }
    ASSERT_EQ(intake.pending(), 2U);
    m_client = TV_ConnectUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
    ASSERT_EQ(TV_SendSecureTCP(m_client, 4, "ping"), 0);
    std::vector<TV_FramedIntake::Outcome> outcomes;
    for (int j = 0; j < 40 && outcomes.size() < 2; ++j)
    {
        // Emptied before each pass, so that no finished request is counted or closed twice.
        done.clear();
        ASSERT_EQ(intake.wait(m_listener, 60000, 50, done), 0);
        for (const auto& request : done)
        {
            outcomes.push_back(request.outcome);
            close(request.fd);
        }
    }
    // The order matters too: the connection that gives way is reported before the new request
    // completes. It is reported as timed out although its 60 s are far from over.
    EXPECT_EQ(outcomes, (std::vector<TV_FramedIntake::Outcome> {TV_FramedIntake::TV_INTAKE_TIMED_OUT,
                                                                 TV_FramedIntake::TV_INTAKE_COMPLETE}));
    for (const int fd : clients)
    {
        close(fd);
    }
}

namespace
{
// Holds the process's open-file limit at its lowest free descriptor: no new one can be had
// until it is lifted again.
class DescriptorsUsedUp
{
public:
    // open() returns the lowest free number, and the limit is one above the highest number that
    // may be handed out. With 0 to 6 in use it returns 7, and a limit of 7 then allows no new
    // descriptor, while those already open keep working. Only the soft limit is lowered, so it can
    // be raised again without privileges.
    DescriptorsUsedUp()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowestFree = open("/dev/null", O_RDONLY);
        close(lowestFree);
        rlimit low = m_saved;
        low.rlim_cur = static_cast<rlim_t>(lowestFree);
        m_held = setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    // Restores the limit even when a failed ASSERT leaves the test early; otherwise the later
    // tests in this process would run without descriptors.
    ~DescriptorsUsedUp() { lift(); }
    void lift()
    {
        // Makes a second call harmless, and leaves the limit alone if it was never lowered.
        if (m_held)
        {
            setrlimit(RLIMIT_NOFILE, &m_saved);
            m_held = false;
        }
    }
    // False when the limit could not be set. The tests assert it first, since they would prove
    // nothing with descriptors to spare.
    bool held() const { return m_held; }

private:
    rlimit m_saved {};
    bool m_held = false;
};
} // namespace

// With no descriptor left the listener stays readable: the intake pauses instead of trying again
// at once, logs the failure once, and takes the waiting client once descriptors come back.
TEST_F(FramedIntakeTest, AListenerWithoutDescriptorsPausesAndRecovers)
{
    const std::string sock = path("local.sock");
    m_listener = TV_BindUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
    // Connected before the limit drops, because the client's own socket needs a descriptor too.
    // The connection then waits in the listener's queue.
    m_client = TV_ConnectUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
    ASSERT_GE(m_client, 0);
    TV_FramedIntake intake(65536, 8, "at test(): accept(): %s");
    std::vector<TV_FramedIntake::Request> done;
    // Started before the limit drops and read after it is lifted, since gtest captures through a
    // file that itself needs descriptors.
    testing::internal::CaptureStderr();
    int passes = 0;
    {
        DescriptorsUsedUp exhausted;
        ASSERT_TRUE(exhausted.held());
        // About five pauses of 100 ms fit into these 500 ms, so the bound of 20 passes below
        // leaves slack for a slow machine yet fails a busy loop.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < end)
        {
            ASSERT_EQ(intake.wait(m_listener, 60000, 1000, done), 0);
            ++passes;
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(intake.pending(), 0U);
    // One try per pause of 100 ms; without it every pass returns at once.
    EXPECT_LE(passes, 20);
    EXPECT_NE(log.find("at test(): accept(): Too many open files (1 failed so far)"), std::string::npos) << log;
    // Searches again from just behind the first match, which the check above has shown to exist;
    // finding nothing means the line was logged once.
    EXPECT_EQ(log.find("accept()", log.find("accept()") + 1), std::string::npos) << log;
    for (int i = 0; i < 20 && intake.pending() == 0; ++i)
    {
        ASSERT_EQ(intake.wait(m_listener, 60000, 50, done), 0);
    }
    EXPECT_EQ(intake.pending(), 1U);
}

// Out of descriptors, the connection nearest its deadline gives way, so that the next one can
// be taken after the pause.
TEST_F(FramedIntakeTest, WithoutDescriptorsTheConnectionNearestItsDeadlineGivesWay)
{
    const std::string sock = path("local.sock");
    m_listener = TV_BindUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
    TV_FramedIntake intake(65536, 8);
    std::vector<TV_FramedIntake::Request> done;
    // This client never sends, so it can only leave the intake by giving way or by its deadline of
    // 60 s, far beyond the test.
    const int silent = TV_ConnectUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
    for (int i = 0; i < 20 && intake.pending() == 0; ++i)
    {
        ASSERT_EQ(intake.wait(m_listener, 60000, 50, done), 0);
    }
    ASSERT_EQ(intake.pending(), 1U);
    m_client = TV_ConnectUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
    // The request is already waiting in the socket before descriptors run out, so nothing more has
    // to be sent once the client is accepted.
    ASSERT_EQ(TV_SendSecureTCP(m_client, 4, "ping"), 0);
    testing::internal::CaptureStderr();
    {
        DescriptorsUsedUp exhausted;
        ASSERT_TRUE(exhausted.held());
        for (int i = 0; i < 20 && done.empty(); ++i)
        {
            ASSERT_EQ(intake.wait(m_listener, 60000, 50, done), 0);
        }
    }
    // Ends the capture and drops the text; the log line is not checked in this test.
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].outcome, TV_FramedIntake::TV_INTAKE_TIMED_OUT);
    // The caller closes it: that is the descriptor the next client gets.
    close(done[0].fd);
    // Without this the next loop would not run at all, as it stops once the list holds something.
    done.clear();
    // Up to 40 waits of 50 ms give two seconds, well beyond the pause of 100 ms that has to pass
    // before the next accept.
    for (int i = 0; i < 40 && done.empty(); ++i)
    {
        ASSERT_EQ(intake.wait(m_listener, 60000, 50, done), 0);
    }
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].outcome, TV_FramedIntake::TV_INTAKE_COMPLETE);
    EXPECT_STREQ(done[0].data.data(), "ping");
    close(done[0].fd);
    close(silent);
}
