// Termination signals in forked children: the shutdown thread's line and exit code,
// the early direct path, and the signals that do not end a daemon.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <shared/daemon_op.h>
#include <shared/debug_op.h>
#include <shared/sig_op.h>

#include <testkit/tempHome.hpp>

namespace
{
// Runs the signal handling in forked children, since it ends the process it runs in. run_child
// gives the child two pipes, one for its stderr and one on which it reports that it is ready; only
// then does the parent callback send signals. The parent next collects stderr to its end and reaps
// the child, and the test judges the text and the wait status. SignalTest adds the directories,
// and leftovers tells whether the child removed its run files.
struct ChildResult
{
    int status = -1;
    std::string err;
};

// Runs body in a child whose stderr comes back through a pipe; the parent may signal it.
template<typename Body, typename Parent>
ChildResult run_child(Body body, Parent parent)
{
    int err[2];
    int ready[2];
    EXPECT_EQ(pipe(err), 0);
    EXPECT_EQ(pipe(ready), 0);
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        close(ready[0]);
        body(ready[1]);
        // Reached only if body returns. 42 differs from the codes the tests expect, and _exit
        // keeps the child from running the test program's own exit handlers.
        _exit(42);
    }
    // While the parent holds these write ends, its reads would never see end of file, even after
    // the child is gone.
    close(err[1]);
    close(ready[1]);
    char byte;
    // End of file gives 0 here, so a child that finishes without reporting ready gets no signal.
    if (read(ready[0], &byte, 1) == 1)
    {
        parent(pid, ready[0]);
    }
    close(ready[0]);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before waitpid: a child blocked on a full pipe could not exit, and the
    // two would wait for each other.
    while ((n = read(err[0], buffer, sizeof(buffer))) > 0)
    {
        result.err.append(buffer, static_cast<size_t>(n));
    }
    close(err[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

void signal_ready(int fd)
{
    const char byte = 1;
    (void)!write(fd, &byte, 1);
    close(fd);
}

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    {
        ++n;
    }
    return n;
}

// The hook takes no arguments, so its descriptor is passed here; it is set in the child after the
// fork and stays -1 in the parent.
int g_hook_fd = -1;

// Tells the parent the first signal is being handled, then gives later signals time to arrive.
void slow_hook()
{
    const char byte = 2;
    (void)!write(g_hook_fd, &byte, 1);
    usleep(200 * 1000);
}

class SignalTest : public testkit::TempHomeTest
{
protected:
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        std::filesystem::create_directories(m_dir / "var/run");
        std::filesystem::create_directories(m_dir / "logs");
    }

    // Child side: handlers, PID file and state file in place.
    static void prepare()
    {
        log_set_tag("kelto-sigtest");
        StartSIGHandlers("kelto-sigtest");
        CreatePID("kelto-sigtest", getpid());
        // The path is relative while leftovers looks below m_dir, so the two agree only when m_dir
        // is the working directory.
        std::ofstream("var/run/kelto-sigtest.state") << "state\n";
    }

    // The iterator skips "." and "..", so the first entry it yields is a file that was left
    // behind.
    bool leftovers() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_dir / "var/run"))
        {
            (void)entry;
            return true;
        }
        return false;
    }
};
} // namespace

TEST_F(SignalTest, ShutdownThreadLogsTheFirstSignalOnceAndExitsZero)
{
    const ChildResult r = run_child(
        [](int ready)
        {
            prepare();
            // signal_ready closes ready, so the hook needs a duplicate to write its own byte
            // later.
            g_hook_fd = dup(ready);
            w_sig_set_exit_hook(slow_hook);
            StartSIGShutdownThread();
            signal_ready(ready);
            for (;;)
            {
                pause();
            }
        },
        [](pid_t pid, int ready)
        {
            kill(pid, SIGTERM);
            char byte;
            // Pending signals are delivered lowest number first: send the others once SIGTERM is in.
            if (read(ready, &byte, 1) == 1)
            {
                // SIGINT is 2 and SIGTERM 15: were both pending together, SIGINT would be taken
                // first and the logged signal would be the wrong one.
                kill(pid, SIGINT);
                kill(pid, SIGTERM);
            }
        });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    EXPECT_EQ(count(r.err, "(1225): SIGNAL"), 1U) << r.err;
    EXPECT_NE(r.err.find("(1225): SIGNAL [(15)-(Terminated)] Received. Exit Cleaning..."), std::string::npos) << r.err;
    EXPECT_FALSE(leftovers());
}

TEST_F(SignalTest, OtherTerminationSignalsExitOne)
{
    const ChildResult r = run_child(
        [](int ready)
        {
            prepare();
            StartSIGShutdownThread();
            signal_ready(ready);
            for (;;)
            {
                pause();
            }
        },
        [](pid_t pid, int) { kill(pid, SIGQUIT); });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_NE(r.err.find("(1225): SIGNAL [(3)-"), std::string::npos) << r.err;
    EXPECT_FALSE(leftovers());
}

TEST_F(SignalTest, EarlySignalTakesTheDirectPath)
{
    const ChildResult r = run_child(
        [](int ready)
        {
            prepare();
            signal_ready(ready);
            for (;;)
            {
                pause();
            }
        },
        [](pid_t pid, int) { kill(pid, SIGTERM); });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    // SIGTERM gives 1 here and 0 once the shutdown thread has been started.
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(count(r.err, "(1225): SIGNAL [(15)-(Terminated)] Received. Exit Cleaning...\n"), 1U) << r.err;
    EXPECT_FALSE(leftovers());
}

TEST_F(SignalTest, HangUpAndClosedSocketsDoNotEndTheDaemon)
{
    const ChildResult r = run_child(
        [](int)
        {
            prepare();
            StartSIGShutdownThread();
            raise(SIGHUP);
            int pair[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
            // With its peer closed, the write raises SIGPIPE, which would kill the process by
            // default; the test expects -1 with EPIPE, 32 on Linux.
            close(pair[1]);
            const ssize_t n = write(pair[0], "x", 1);
            fprintf(stderr, "write=%zd errno=%d received=%d\n", n, errno, w_sig_received());
            fflush(stderr);
            _exit(7);
        },
        [](pid_t, int) {});
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    // 7 proves that the body ran to its end after both signals.
    EXPECT_EQ(WEXITSTATUS(r.status), 7);
    EXPECT_NE(r.err.find("write=-1 errno=32 received=0"), std::string::npos) << r.err;
}

TEST(SignalFlag, SetAndRead)
{
    EXPECT_EQ(w_sig_received(), 0);
    EXPECT_FALSE(SIGShutdownRequested());
    // 0x101 is 257 and reads back as 1: the higher bits are dropped from the number, yet a
    // shutdown counts as requested.
    w_sig_set_received(0x101);
    EXPECT_EQ(w_sig_received(), 1);
    EXPECT_TRUE(SIGShutdownRequested());
    // The flag outlives the test, and this test itself starts by expecting 0.
    w_sig_set_received(0);
}
