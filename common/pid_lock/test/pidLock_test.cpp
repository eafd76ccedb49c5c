// Tests of kelto_pid_lock with child processes: a second copy refused with the running
// pid until the first is gone, and bad arguments.
#include <pid_lock/pid_lock.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <testkit/temporaryDirectory.hpp>

namespace
{
namespace fs = std::filesystem;

std::set<std::string> entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
    {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A child that takes the lock, goes to the background as a daemon does (it forks, the parent ends, the child
// takes the file) and waits until it is killed; the daemon's pid once it holds the lock.
pid_t daemonInChild(const std::string& dir)
{
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t parent = ::fork();
    if (parent == 0)
    {
        ::close(ready[0]);
        if (kelto_pid_lock(dir.c_str(), "daemon", static_cast<int>(::getpid()), nullptr) != 0)
        {
            ::_exit(1);
        }
        if (::fork() == 0)
        {
            const pid_t self = ::getpid();
            if (kelto_pid_lock_moved(static_cast<int>(self)) == 0)
            {
                (void)!::write(ready[1], &self, sizeof self);
            }
            ::pause();
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    int status = 0;
    EXPECT_EQ(::waitpid(parent, &status, 0), parent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_t daemon = 0;
    EXPECT_EQ(::read(ready[0], &daemon, sizeof daemon), static_cast<ssize_t>(sizeof daemon));
    ::close(ready[0]);
    return daemon;
}
} // namespace

TEST(PidLock, ASecondCopyIsRefusedWithTheRunningPidUntilTheFirstIsGone)
{
    testkit::TemporaryDirectory dir;
    const pid_t first = daemonInChild(dir.path().string());
    ASSERT_GT(first, 0);
    // Its PID file under its own pid, the one it started with gone.
    EXPECT_EQ(entries(dir.path()), std::set<std::string> {"daemon-" + std::to_string(first) + ".pid"});

    int holder = 0;
    errno = 0;
    EXPECT_EQ(kelto_pid_lock(dir.path().c_str(), "daemon", 4242, &holder), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(holder, first);
    EXPECT_FALSE(fs::exists(dir.path() / "daemon-4242.pid"));
    // Another daemon of the same home is not held up.
    EXPECT_EQ(kelto_pid_lock(dir.path().c_str(), "daemon-other", 4242, &holder), 0);

    // A copy killed outright leaves its file, which no longer blocks.
    ::kill(first, SIGKILL);
    int result = -1;
    for (int i = 0; i < 500 && (result = kelto_pid_lock(dir.path().c_str(), "daemon", 4242, &holder)) != 0; ++i)
    {
        ::usleep(10000);
    }
    ASSERT_EQ(result, 0);
    struct stat status {};
    ASSERT_EQ(::stat((dir.path() / "daemon-4242.pid").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_TRUE(fs::exists(dir.path() / ("daemon-" + std::to_string(first) + ".pid")));

    // Written by a PID file writer and taken again by this process: still this process's lock.
    std::ofstream(dir.path() / "daemon-4242.pid") << "4242\n";
    EXPECT_EQ(kelto_pid_lock(dir.path().c_str(), "daemon", 4242, &holder), 0);
    EXPECT_EQ(kelto_pid_lock_moved(4243), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "daemon-4243.pid"));
    EXPECT_FALSE(fs::exists(dir.path() / "daemon-4242.pid"));
}

TEST(PidLock, BadArgumentsAndMissingDirectoriesAreRefused)
{
    testkit::TemporaryDirectory dir;
    struct Case
    {
        std::string dir;
        const char* name;
        int pid;
        int error;
    };
    for (const auto& c : {Case {dir.path().string(), "../daemon", 7, EINVAL}, Case {dir.path().string(), "", 7, EINVAL},
                          Case {dir.path().string(), "daemon", 0, EINVAL},
                          Case {(dir.path() / "missing").string(), "daemon", 7, ENOENT}})
    {
        int holder = -1;
        errno = 0;
        EXPECT_EQ(kelto_pid_lock(c.dir.c_str(), c.name, c.pid, &holder), -1) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        EXPECT_EQ(holder, 0) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}
