// A daemon's start in a temporary home: the home rule, daemonising in a forked child,
// and PID and state files against links planted in var/run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <shared/daemon_op.h>
#include <shared/debug_op.h>
#include <testkit/tempHome.hpp>

#include "daemon_op_internal.h"
#include "file_content.h"

namespace
{
// Provides var/run in the temporary home and turns daemon mode on. Mode and tag are state of the
// whole process, so TearDown sets both back for the tests that follow.
class DaemonFiles : public testkit::TempHomeTest
{
protected:
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        std::filesystem::create_directories(m_dir / "var/run");
        log_set_daemon_mode(1);
    }
    void TearDown() override
    {
        testkit::TempHomeTest::TearDown();
        log_set_daemon_mode(0);
        log_set_tag("unset");
    }
};

// The forked child exits 0 once it has detached; its daemon then leaves the marker.
void awaitDaemon(pid_t child, const std::filesystem::path& marker)
{
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Waits up to 200 times 10 ms, about two seconds, since the daemon is no child of the test and
    // can't be waited for.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(HomeDirectory, ExecutableDirectoryCutAboveBin)
{
    struct Case
    {
        const char* executable;
        const char* home;
    };
    // The path is cut at its first whole "bin" component: "binaries" does not count, and
    // "/usr/bin/x/bin/prog" gives "/usr". For "/bin/prog" the cut would leave nothing, so "/bin"
    // stays; a bare name gives ".".
    const Case cases[] = {
        {"/opt/x/bin/prog", "/opt/x"},
        {"/opt/binaries/bin/prog", "/opt/binaries"},
        {"/usr/bin/x/bin/prog", "/usr"},
        {"/bin/prog", "/bin"},
        {"/opt/x/prog", "/opt/x"},
        {"prog", "."},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(w_home_from_executable(c.executable), c.home) << c.executable;
    }
}

TEST(HomeDirectory, EnvironmentThenExecutable)
{
    const char* saved = getenv("KELTO_MANAGER_HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string keep = saved ? saved : "";
    setenv("KELTO_MANAGER_HOME", "/tmp", 1);
    char* home = w_homedir("ignored");
    EXPECT_STREQ(home, "/tmp");
    free(home);

    // An empty variable counts as unset, so the home comes from the running executable's path.
    setenv("KELTO_MANAGER_HOME", "", 1);
    home = w_homedir(nullptr);
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(home, w_home_from_executable(exe.string()));
    free(home);

    // This names a file, not a directory, so there is no usable home and the call exits.
    // EXPECT_EXIT runs it in a child process, which keeps the test alive.
    setenv("KELTO_MANAGER_HOME", "/proc/self/exe", 1);
    EXPECT_EXIT(w_homedir(nullptr), ::testing::ExitedWithCode(1), "\\(1108\\): Unable to find Kelto install directory");
    if (saved)
    {
        setenv("KELTO_MANAGER_HOME", keep.c_str(), 1);
    }
    else
    {
        unsetenv("KELTO_MANAGER_HOME");
    }
}

TEST_F(DaemonFiles, DaemonDetachesIntoNewSession)
{
    const auto marker = m_dir / "marker";
    // Read before the fork; the daemon compares its own session with this one.
    const pid_t testSession = getsid(0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Only the detached daemon goes on past this call; the process forked above exits inside
        // it.
        goDaemon();
        std::ofstream out(marker.string() + ".tmp");
        out << (getsid(0) != testSession ? "new-session" : "same-session") << " "
            << (isatty(STDIN_FILENO) ? "tty" : "no-tty") << " " << (fcntl(STDERR_FILENO, F_GETFD) >= 0 ? "err" : "");
        out.close();
        // The rename makes the marker appear complete, so awaitDaemon can't find it half written.
        rename((marker.string() + ".tmp").c_str(), marker.c_str());
        // Keeps the daemon from running on into the remaining tests.
        _exit(0);
    }
    awaitDaemon(child, marker);
    EXPECT_EQ(get(marker), "new-session no-tty err");
}

// The light form detaches too but keeps the standard streams, its errors going where the
// standard output goes.
TEST_F(DaemonFiles, LightDaemonKeepsStreamsAndSendsErrorsToOutput)
{
    const auto marker = m_dir / "marker";
    const pid_t testSession = getsid(0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The standard output becomes a file, so that text written to standard error can be found
        // there afterwards.
        const int out = open((m_dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0)
        {
            _exit(1);
        }
        goDaemonLight();
        const bool newSession = getsid(0) != testSession;
        (void)!write(STDERR_FILENO, "error\n", 6);
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the rename.
        std::ofstream(marker.string() + ".tmp") << (newSession ? "new-session" : "same-session");
        rename((marker.string() + ".tmp").c_str(), marker.c_str());
        _exit(0);
    }
    awaitDaemon(child, marker);
    EXPECT_EQ(get(marker), "new-session");
    EXPECT_EQ(get(m_dir / "out"), "error\n");
}

TEST_F(DaemonFiles, PidFilesAppendRefuseLinksAndDelete)
{
    ASSERT_EQ(CreatePID("prog", 123), 0);
    ASSERT_EQ(CreatePID("prog", 123), 0);
    // A second call for the same process adds a line and does not replace the file.
    EXPECT_EQ(get("var/run/prog-123.pid"), "123\n123\n");
    struct stat st {};
    ASSERT_EQ(stat("var/run/prog-123.pid", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    put(m_dir / "victim", "keep");
    std::filesystem::create_symlink(m_dir / "victim", "var/run/prog-7.pid");
    EXPECT_EQ(CreatePID("prog", 7), -1);
    // A hard link looks like a regular file when opened, so it has to be refused by its link
    // count. The victim's content shows that neither link was written through.
    std::filesystem::create_hard_link(m_dir / "victim", "var/run/prog-8.pid");
    EXPECT_EQ(CreatePID("prog", 8), -1);
    EXPECT_EQ(get(m_dir / "victim"), "keep");
    // A name with a path in it could lead out of var/run.
    EXPECT_EQ(CreatePID("../prog", 9), -1);

    // DeletePID takes a name alone and uses the caller's own process number, so the file has to be
    // created with that number.
    const int self = static_cast<int>(getpid());
    ASSERT_EQ(CreatePID("me", self), 0);
    EXPECT_EQ(DeletePID("me"), 0);
    EXPECT_FALSE(std::filesystem::exists("var/run/me-" + std::to_string(self) + ".pid"));
    EXPECT_EQ(DeletePID("me"), -1);
}

TEST_F(DaemonFiles, StateFileFollowsTheTag)
{
    put("var/run/unset.state", "");
    // With the tag "unset" there is no program to which a state file could belong, so the file of
    // that name is left alone.
    log_set_tag("unset");
    DeleteState();
    EXPECT_TRUE(std::filesystem::exists("var/run/unset.state"));
    put("var/run/prog.state", "");
    log_set_tag("prog");
    DeleteState();
    EXPECT_FALSE(std::filesystem::exists("var/run/prog.state"));
}
} // namespace
