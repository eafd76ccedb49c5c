// Tests of the process helpers with recorded hooks and real forks: daemonizing,
// privileges, pid file, home and environment reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <base/process.hpp>

#include "loggingTestSupport.hpp"

using namespace base::process;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
// Records the daemonising calls; every hook succeeds unless told otherwise.
struct DaemonHooks
{
    // Each hook appends its name and arguments as text, so one ordered comparison checks both the
    // sequence and the values passed.
    std::vector<std::string> calls;
    // Descriptor the open hook hands out. The default lies above 0, 1 and 2, so it counts as an
    // extra descriptor that daemonize has to close after the redirects.
    int nullFd = 7;
    // Target descriptor whose dup2 fails with EBADF. The default -1 matches no target, so every
    // redirect succeeds.
    int failingDup = -1;

    // The lambdas capture this, so the object must outlive the returned table. nullFd and
    // failingDup are read at call time and may still be changed after the table is built.
    ProcessSysCalls table()
    {
        ProcessSysCalls hooks;
        hooks.fork = [this]
        {
            calls.push_back("fork");
            // Zero is what a forked child sees, so daemonize carries on past both forks inside the
            // test process and no real process is created.
            return 0;
        };
        hooks.setsid = [this]
        {
            calls.push_back("setsid");
            return 100;
        };
        hooks.umask = [this](mode_t mode)
        {
            // The mode is recorded in octal without a leading zero, so 027 appears as "umask 27".
            calls.push_back(fmt::format("umask {:o}", mode));
            return mode_t {022};
        };
        hooks.open = [this](const char* path, int flags, mode_t)
        {
            // The flags shrink to one boolean that is true only for exactly these two; an
            // additional or missing flag would record false.
            calls.push_back(fmt::format("open {} {}", path, flags == (O_RDWR | O_CLOEXEC)));
            return nullFd;
        };
        hooks.dup2 = [this](int fd, int fd2)
        {
            calls.push_back(fmt::format("dup2 {} {}", fd, fd2));
            // The check comes after the recording, so a failed redirect still shows up in calls.
            if (fd2 == failingDup)
            {
                errno = EBADF;
                return -1;
            }
            return fd2;
        };
        hooks.close = [this](int fd)
        {
            calls.push_back(fmt::format("close {}", fd));
            return 0;
        };
        return hooks;
    }
};

// Builds the tail that system errors carry in the messages: the strerror text, then the number in
// parentheses. The number is a parameter, so the result does not depend on what errno holds by
// then.
std::string errorText(int errnum)
{
    return fmt::format("{} ({})", std::strerror(errnum), errnum);
}

// Turns a thrown std::runtime_error into its text, so tests can compare whole messages. The marker
// returned when nothing is thrown makes that comparison fail readably; exceptions of other types
// pass through to the test framework.
std::string throwMessage(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "<no exception>";
}
} // namespace

TEST(ProcessDaemonizeTest, DetachesAndRedirectsStandardStreams)
{
    DaemonHooks hooks;
    daemonize(hooks.table());
    // The order matters: setsid must come between the forks, because it fails for a process group
    // leader, and the second fork leaves a process that does not lead the session and so cannot
    // gain a controlling terminal by opening one.
    EXPECT_THAT(hooks.calls,
                ElementsAre("fork",
                            "setsid",
                            "fork",
                            "umask 27",
                            "open /dev/null true",
                            "dup2 7 0",
                            "dup2 7 1",
                            "dup2 7 2",
                            "close 7"));
}

TEST(ProcessDaemonizeTest, NullOnDescriptorZeroStaysOpen)
{
    DaemonHooks hooks;
    // open returns the lowest free descriptor, so a process started with standard input closed
    // gets 0 for /dev/null.
    hooks.nullFd = 0;
    daemonize(hooks.table());
    // The last three calls are all redirects, which proves that no close follows: closing 0 here
    // would take away the standard input just set up. The iterator arithmetic needs at least three
    // recorded calls.
    EXPECT_THAT(std::vector<std::string>(hooks.calls.end() - 3, hooks.calls.end()),
                ElementsAre("dup2 0 0", "dup2 0 1", "dup2 0 2"));
}

TEST(ProcessDaemonizeTest, FailuresNameTheStep)
{
    {
        DaemonHooks hooks;
        auto table = hooks.table();
        // Only this copy of the table changes; the other hooks keep recording into the same
        // object.
        table.fork = []
        {
            errno = EAGAIN;
            return -1;
        };
        EXPECT_EQ(throwMessage([&] { daemonize(table); }), "fork failed (first): " + errorText(EAGAIN));
    }
    {
        DaemonHooks hooks;
        auto table = hooks.table();
        int forks = 0;
        table.fork = [&]
        {
            errno = ENOMEM;
            // The first call returns 0, so daemonize goes on as the child through setsid; the
            // second returns -1 and must be reported as the second fork.
            return ++forks == 1 ? 0 : -1;
        };
        EXPECT_EQ(throwMessage([&] { daemonize(table); }), "fork failed (second): " + errorText(ENOMEM));
    }
    {
        DaemonHooks hooks;
        auto table = hooks.table();
        table.setsid = []
        {
            errno = EPERM;
            return -1;
        };
        EXPECT_EQ(throwMessage([&] { daemonize(table); }), "setsid failed: " + errorText(EPERM));
    }
    {
        DaemonHooks hooks;
        // Descriptor 0 is redirected successfully and 1 fails, so the message has to name 1.
        hooks.failingDup = 1;
        EXPECT_EQ(throwMessage([&] { daemonize(hooks.table()); }),
                  "could not redirect fd 1 to /dev/null: " + errorText(EBADF));
        // The extra descriptor must be released on the failure path too, as the last call before
        // the exception leaves.
        EXPECT_EQ(hooks.calls.back(), "close 7");
    }
}

TEST(ProcessDaemonizeTest, ParentOfForkExitsWithZero)
{
    DaemonHooks hooks;
    auto table = hooks.table();
    // A positive result is what the parent of a fork sees. daemonize then ends the process, which
    // is why the call runs inside EXPECT_EXIT.
    table.fork = [] { return 4321; };
    EXPECT_EXIT(daemonize(table), ::testing::ExitedWithCode(0), "");
}

// One real daemonisation: the grandchild reports what it became through a pipe.
TEST(ProcessDaemonizeTest, RealForkDetachesGrandchild)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // This child runs daemonize, which forks twice more. The child and the process in between
    // exit, and only the last process gets as far as writing the report.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(fds[0]);
        try
        {
            daemonize();
        }
        catch (...)
        {
            ::_exit(3);
        }
        // Device nodes are compared by st_rdev, which identifies the null device whatever
        // descriptor it was opened on.
        struct stat nullStatus {};
        ::stat("/dev/null", &nullStatus);
        bool streamsOnNull = true;
        for (int fd = 0; fd <= 2; ++fd)
        {
            struct stat status {};
            streamsOnNull = streamsOnNull && ::fstat(fd, &status) == 0 && status.st_rdev == nullStatus.st_rdev;
        }
        // The mask can only be read by setting a new one, so 0 is passed just to get the old value
        // back.
        const mode_t mask = ::umask(0);
        const std::string report = fmt::format("{} {} {} {:o} {}",
                                               ::getpid(),
                                               ::getsid(0),
                                               int {::getppid() != child},
                                               mask,
                                               int {streamsOnNull});
        [[maybe_unused]] auto n = ::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // This is the status of the first child only. If a process forked later inside daemonize
    // fails, the report stays empty and the scan below fails instead.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string report;
    char buffer[256];
    ssize_t n;
    // The grandchild may still be running after waitpid. read returns 0 only once every write end
    // is closed, so the loop lasts until the grandchild exits, and it would never end if the
    // parent kept its own write end open.
    while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0)
    {
        report.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int pid = 0;
    int sid = 0;
    int notChildOfFirst = 0;
    unsigned mask = 0;
    int onNull = 0;
    // The mask was written in octal and %o reads it back that way, so "27" becomes 027. Fewer than
    // five converted fields fails the test and prints the raw report.
    ASSERT_EQ(std::sscanf(report.c_str(), "%d %d %d %o %d", &pid, &sid, &notChildOfFirst, &mask, &onNull), 5)
        << report;
    EXPECT_NE(pid, child);
    // The session ID is the PID of the process that called setsid, which is the one that exits
    // after the second fork.
    EXPECT_NE(sid, pid) << "the grandchild must not lead its session";
    EXPECT_NE(sid, ::getsid(0));
    EXPECT_EQ(mask, 027u);
    EXPECT_EQ(onNull, 1);
}

TEST(ProcessPrivilegesTest, SetGroupAndUserCallOrder)
{
    std::vector<std::string> calls;
    ProcessSysCalls hooks;
    hooks.setgroups = [&](size_t count, const gid_t* list)
    {
        calls.push_back(fmt::format("setgroups {} {}", count, list[0]));
        return 0;
    };
    hooks.setgid = [&](gid_t gid)
    {
        calls.push_back(fmt::format("setgid {}", gid));
        return 0;
    };
    hooks.setuid = [&](uid_t uid)
    {
        calls.push_back(fmt::format("setuid {}", uid));
        return 0;
    };
    hooks.seteuid = [&](uid_t uid)
    {
        calls.push_back(fmt::format("seteuid {}", uid));
        return 0;
    };
    // Groups have to change while the process is still privileged: once the user ID is dropped,
    // setgroups and setgid would be refused.
    setGroup(1000, hooks);
    setUser(1001, hooks);
    // The supplementary list is replaced by one entry, the new group itself, so no group of the
    // former user stays behind.
    EXPECT_THAT(calls, ElementsAre("setgroups 1 1000", "setgid 1000", "setuid 1001", "seteuid 1001"));
}

TEST(ProcessPrivilegesTest, FailuresCarryTheIdAndSystemError)
{
    const auto failing = []
    {
        errno = EPERM;
        return -1;
    };
    ProcessSysCalls hooks;
    hooks.setgroups = [&](size_t, const gid_t*) { return failing(); };
    EXPECT_EQ(throwMessage([&] { setGroup(5, hooks); }), "could not drop supplementary groups: " + errorText(EPERM));
    // Each step is switched to success before the next one fails, so that setGroup gets far enough
    // to report the later failure.
    hooks.setgroups = [](size_t, const gid_t*) { return 0; };
    hooks.setgid = [&](gid_t) { return failing(); };
    EXPECT_EQ(throwMessage([&] { setGroup(5, hooks); }), "could not set group ID 5: " + errorText(EPERM));
    hooks.setuid = [&](uid_t) { return failing(); };
    EXPECT_EQ(throwMessage([&] { setUser(6, hooks); }), "could not set user ID 6: " + errorText(EPERM));
    // setuid now succeeds, so setUser reaches seteuid and its message names the effective ID.
    hooks.setuid = [](uid_t) { return 0; };
    hooks.seteuid = [&](uid_t) { return failing(); };
    EXPECT_EQ(throwMessage([&] { setUser(6, hooks); }), "could not set effective user ID 6: " + errorText(EPERM));
}

TEST(ProcessPrivilegesTest, LookupBufferGrowsThenGivesUp)
{
    std::vector<size_t> sizes;
    // ERANGE is how the reentrant lookups say the buffer is too small. The hook says so every time
    // and notes each size offered.
    const GroupLookup alwaysRange = [&](const char*, group*, char*, size_t size, group** found)
    {
        sizes.push_back(size);
        *found = nullptr;
        return ERANGE;
    };
    ProcessSysCalls hooks;
    int askedName = 0;
    hooks.sysconf = [&](int name)
    {
        askedName = name;
        // sysconf returns -1 when it has no value to suggest, so the lookup has to choose its own
        // starting size.
        return -1L;
    };
    EXPECT_EQ(throwMessage([&] { getGroupId("big", alwaysRange, hooks); }),
              "could not look up group 'big': entry larger than 65536 bytes");
    EXPECT_EQ(askedName, 69);
    // The buffer starts at 1024 bytes and doubles up to 65536; the seventh refusal ends the lookup
    // with the message above.
    EXPECT_THAT(sizes, ElementsAre(1024, 2048, 4096, 8192, 16384, 32768, 65536));

    // The user lookup below records into the same vector, so the sizes of the group lookup have to
    // go first.
    sizes.clear();
    hooks.sysconf = [&](int name)
    {
        askedName = name;
        return 100000L;
    };
    const UserLookup userRange = [&](const char*, passwd*, char*, size_t size, passwd** found)
    {
        sizes.push_back(size);
        *found = nullptr;
        return ERANGE;
    };
    EXPECT_THROW(getUserId("big", userRange, hooks), std::runtime_error);
    EXPECT_EQ(askedName, 70);
    // The suggested 100000 exceeds the cap and is cut to 65536, which leaves a single try.
    EXPECT_THAT(sizes, ElementsAre(65536));
}

TEST(ProcessPrivilegesTest, LookupResults)
{
    // The counter lives in the lambda: the first call asks for a bigger buffer, the second fills
    // the entry and points found at it, so getGroupId yields 4242 only if it retries.
    const GroupLookup foundAfterRetry = [calls = 0](const char*, group* entry, char*, size_t, group** found) mutable
    {
        if (calls++ == 0)
        {
            return ERANGE;
        }
        entry->gr_gid = 4242;
        *found = entry;
        return 0;
    };
    EXPECT_EQ(getGroupId("g", foundAfterRetry), 4242u);

    // Success with a null result means that no such entry exists. That is not a system error, so
    // the expected message carries no errno text.
    const GroupLookup missing = [](const char*, group*, char*, size_t, group** found)
    {
        *found = nullptr;
        return 0;
    };
    EXPECT_EQ(throwMessage([&] { getGroupId("nogroup-here", missing); }), "group 'nogroup-here' not found");

    const UserLookup broken = [](const char*, passwd*, char*, size_t, passwd** found)
    {
        *found = nullptr;
        // These lookups return the error number instead of setting errno, so the message must be
        // built from the returned value.
        return EIO;
    };
    EXPECT_EQ(throwMessage([&] { getUserId("u", broken); }), "could not look up user 'u': " + errorText(EIO));
}

// One real drop to kelto-manager, in a child so the test process keeps root.
TEST(ProcessPrivilegesTest, RealDropToServiceUser)
{
    if (::getuid() != 0)
    {
        GTEST_SKIP() << "needs root";
    }
    // Dropping root cannot be undone, so this runs in the process EXPECT_EXIT creates and passes
    // its verdict on as the exit code.
    const auto check = []
    {
        const gid_t gid = getGroupId("kelto-manager");
        const uid_t uid = getUserId("kelto-manager");
        setGroup(gid);
        setUser(uid);
        gid_t groups[4];
        const int count = ::getgroups(4, groups);
        // The failing setuid(0) shows that the saved user ID was dropped as well, since otherwise
        // root could be regained. uid != 0 rules out a service user that is root itself. More than
        // four groups would make getgroups return -1 and fail the count.
        const bool ok = ::getuid() == uid && ::geteuid() == uid && ::getgid() == gid && ::getegid() == gid
                        && count == 1 && groups[0] == gid && ::setuid(0) != 0 && uid != 0;
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

TEST(ProcessPidFileTest, WritesPidWithMode0640)
{
    logtest::TempDir dir;
    const auto runDir = dir.path() / "var/run";
    std::filesystem::create_directories(runDir);
    const auto path = runDir / "kelto-manager-verdictd-1234.pid";
    {
        // The old content is longer than the new, so any of it would still show after "1234" if
        // the file were not truncated.
        std::ofstream old(path);
        old << "99999999 stale\n";
    }
    // Under this mask a file created with 0640 would end up as 0600, so the mode checked below can
    // only come from setting it explicitly after the open.
    const mode_t oldMask = ::umask(077);
    const auto error = createPidFile(runDir.string(), "kelto-manager-verdictd", 1234);
    ::umask(oldMask);

    // The streamed part is evaluated only when the check fails, which is exactly when error holds
    // a message to dereference.
    EXPECT_FALSE(error.has_value()) << *error;
    EXPECT_EQ(logtest::readFile(path), "1234\n");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // st_mode also holds the file type; the mask keeps only the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(ProcessPidFileTest, FailuresReturnMessagesAndCloseTheFile)
{
    std::vector<int> closed;
    ProcessSysCalls hooks;
    // No file stands behind 9. The open, fchmod, write and close hooks are all replaced, so
    // nothing touches the disk.
    hooks.open = [](const char*, int, mode_t) { return 9; };
    hooks.fchmod = [](int, mode_t) { return 0; };
    hooks.close = [&](int fd)
    {
        closed.push_back(fd);
        return 0;
    };

    // A write of 0 bytes sets no errno, so it is reported as a short write rather than with a
    // system error.
    hooks.write = [](int, const void*, size_t) -> ssize_t { return 0; };
    EXPECT_EQ(createPidFile("run", "prog", 7, hooks), "could not write PID file run/prog-7.pid: short write");
    EXPECT_THAT(closed, ElementsAre(9));

    int attempts = 0;
    // The first attempt is interrupted by a signal and must be repeated; the second takes all
    // bytes, so createPidFile returns no error.
    hooks.write = [&](int, const void*, size_t size) -> ssize_t
    {
        if (attempts++ == 0)
        {
            errno = EINTR;
            return -1;
        }
        return static_cast<ssize_t>(size);
    };
    EXPECT_EQ(createPidFile("run", "prog", 7, hooks), std::nullopt);

    hooks.write = [](int, const void*, size_t) -> ssize_t
    {
        errno = ENOSPC;
        return -1;
    };
    // With an empty directory the path is the bare file name, without a leading slash that would
    // point it at the root directory.
    EXPECT_EQ(createPidFile("", "prog", 7, hooks), "could not write PID file prog-7.pid: " + errorText(ENOSPC));

    // The write hook still fails with ENOSPC, yet the message expected is about the mode, so the
    // mode must be set before anything is written.
    hooks.fchmod = [](int, mode_t)
    {
        errno = EPERM;
        return -1;
    };
    // Earlier cases closed 9 as well; clearing lets the check below count the closes of this case
    // alone.
    closed.clear();
    EXPECT_EQ(createPidFile("run", "prog", 7, hooks),
              "could not set mode 0640 on PID file run/prog-7.pid: " + errorText(EPERM));
    EXPECT_THAT(closed, ElementsAre(9));

    hooks.open = [](const char*, int, mode_t)
    {
        errno = EACCES;
        return -1;
    };
    EXPECT_EQ(createPidFile("run", "prog", 7, hooks), "could not create PID file run/prog-7.pid: " + errorText(EACCES));
}

TEST(ProcessHomeTest, ResolutionRules)
{
    struct Case
    {
        // Null stands for an unset variable and "" for one set to empty. The two differ here: an
        // empty forced value still wins and gives an empty home.
        const char* force;
        // Here an empty value counts as unset, and the home is derived from exe.
        const char* home;
        std::string exe;
        std::string expected;
    };
    // Without variables, the path is cut before a component named exactly bin:
    // "/usr/binx/bin/prog" gives "/usr/binx", and "/opt/app/bin/sub/prog" gives "/opt/app". With
    // no such component the directory of the executable is taken, so "/opt/app//prog" gives
    // "/opt/app" and a bare "prog" gives ".".
    const std::vector<Case> cases {
        {"", nullptr, "/opt/app/bin/prog", ""},
        {"/forced/not/tested", "/opt/other", "/opt/app/bin/prog", "/forced/not/tested"},
        {nullptr, "/opt/other", "/opt/app/bin/prog", "/opt/other"},
        {nullptr, "", "/opt/app/bin/prog", "/opt/app"},
        {nullptr, nullptr, "/usr/binx/bin/prog", "/usr/binx"},
        {nullptr, nullptr, "/opt/app/bin/sub/prog", "/opt/app"},
        {nullptr, nullptr, "/opt/app//prog", "/opt/app"},
        {nullptr, nullptr, "/prog", "/"},
        {nullptr, nullptr, "/bin/prog", "/"},
        {nullptr, nullptr, "prog", "."},
    };
    for (const auto& c : cases)
    {
        const EnvReader env = [&](const char* name) -> const char*
        {
            if (std::string_view(name) == "KELTO_MANAGER_FORCE_HOME")
            {
                return c.force;
            }
            return std::string_view(name) == "KELTO_MANAGER_HOME" ? c.home : nullptr;
        };
        std::vector<std::string> tested;
        const DirectoryTest isDirectory = [&](const std::string& path)
        {
            tested.push_back(path);
            return true;
        };
        EXPECT_EQ(resolveHome(env, c.exe, isDirectory).string(), c.expected) << c.exe;
        if (c.force != nullptr)
        {
            // A forced home is taken as it stands, without asking whether the directory exists.
            EXPECT_TRUE(tested.empty());
        }
    }
}

TEST(ProcessHomeTest, MissingHomeEndsTheProcess)
{
    const EnvReader noEnv = [](const char*) -> const char* { return nullptr; };
    const DirectoryTest never = [](const std::string&) { return false; };
    // Anchors at both ends ask for this one line and nothing else on standard error, with digits
    // standing in for the timestamp.
    const char* expected = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} kelto-manager-verdictd: CRITICAL: "
                           "\\(1108\\): Unable to find Kelto install directory\\. Export it to KELTO_MANAGER_HOME "
                           "environment variable\\.\n$";
    EXPECT_EXIT(resolveHome(noEnv, "/opt/app/bin/prog", never), ::testing::ExitedWithCode(1), expected);
    const DirectoryTest always = [](const std::string&) { return true; };
    // Every directory would pass here, so the failure comes from the empty executable path alone.
    EXPECT_EXIT(resolveHome(noEnv, "", always), ::testing::ExitedWithCode(1), "Unable to find Kelto install");
}

TEST(ProcessHomeTest, HomeIsWorkingDirectoryUntilEnabled)
{
    logtest::TempDir dir;
    EXPECT_EQ(getKeltoHome(), std::filesystem::current_path());
    // Enabling resolution and changing the environment last for the whole process, so both happen
    // in a child and later tests still see the initial state.
    const auto resolveForced = [&]
    {
        ::setenv("KELTO_MANAGER_FORCE_HOME", dir.path().c_str(), 1);
        enableHomeResolution();
        const bool first = getKeltoHome() == dir.path();
        ::setenv("KELTO_MANAGER_FORCE_HOME", "/elsewhere", 1);
        // The variable now names another directory, but the home must stay the same: it is
        // resolved once and then kept.
        std::exit(first && getKeltoHome() == dir.path() ? 0 : 1);
    };
    EXPECT_EXIT(resolveForced(), ::testing::ExitedWithCode(0), "");
}

TEST(ProcessModeTest, StandaloneFlagIsReadOncePerProcess)
{
    // In this style the test binary is executed anew for each EXPECT_EXIT, so a flag value already
    // read in this process cannot carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto modeWith = [](const char* value)
    {
        ::setenv("KELTO_ENGINE_STANDALONE", value, 1);
        const bool first = isStandaloneMode();
        ::setenv("KELTO_ENGINE_STANDALONE", first ? "false" : "true", 1);
        // Exit code 10 means standalone, 11 not standalone, and 1 that the answer changed. With
        // "TRUE" the first read is true, the variable becomes "false", and a second true gives 10.
        std::exit(isStandaloneMode() == first ? (first ? 10 : 11) : 1);
    };
    EXPECT_EXIT(modeWith("TRUE"), ::testing::ExitedWithCode(10), "");
    // Unlike getEnvBool, which accepts "1" and "YES", this flag treats both "1" and "yes" as
    // false.
    EXPECT_EXIT(modeWith("1"), ::testing::ExitedWithCode(11), "");
    EXPECT_EXIT(modeWith("yes"), ::testing::ExitedWithCode(11), "");
}

TEST(ProcessEnvTest, TypedReaders)
{
    constexpr const char* kVar = "KELTO_PROCESS_TEST_VALUE";
    {
        logtest::ScopedEnv unset(kVar, nullptr);
        EXPECT_EQ(getEnvString(kVar, "dflt"), "dflt");
        EXPECT_EQ(getEnvUnsigned(kVar, 5), 5u);
        EXPECT_EQ(getEnvInt(kVar, -3), -3);
        EXPECT_TRUE(getEnvBool(kVar, true));
    }
    {
        logtest::ScopedEnv empty(kVar, "");
        // A variable set to empty counts as set: the string reader returns the empty text, and the
        // boolean reader returns false instead of the default true.
        EXPECT_EQ(getEnvString(kVar, "dflt"), "");
        EXPECT_FALSE(getEnvBool(kVar, true));
    }
    struct NumberCase
    {
        const char* value;
        uint64_t asUnsigned;
        int asInt;
    };
    // Leading blanks are skipped and text after the digits is ignored; 7 is the default, returned
    // when there are no digits or the value does not fit. 18446744073709551615 is the largest
    // uint64_t, so one more is refused, while 2147483648 is one above the int maximum and only
    // getEnvInt falls back.
    const std::vector<NumberCase> numbers {
        {" 42", 42, 42},
        {"10MB", 10, 10},
        {"abc", 7, 7},
        {"-1", 7, -1},
        {"18446744073709551615", 18446744073709551615ULL, 7},
        {"18446744073709551616", 7, 7},
        {"2147483648", 2147483648ULL, 7},
    };
    for (const auto& n : numbers)
    {
        logtest::ScopedEnv set(kVar, n.value);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(getEnvUnsigned(kVar, 7), n.asUnsigned) << n.value;
        EXPECT_EQ(getEnvInt(kVar, 7), n.asInt) << n.value;
        ::testing::internal::GetCapturedStderr();
    }
    for (const auto& [value, expected] :
         std::vector<std::pair<const char*, bool>> {{"YES", true}, {"True", true}, {"1", true}, {"on", false}})
    {
        logtest::ScopedEnv set(kVar, value);
        // The default passed is the opposite of the expected value, so a match cannot come from
        // the fallback. Case is ignored, and "on" reads as false.
        EXPECT_EQ(getEnvBool(kVar, !expected), expected) << value;
    }
}

TEST(ProcessEnvTest, OutOfRangeValueIsRefusedWithOneLine)
{
    constexpr const char* kVar = "KELTO_PROCESS_TEST_VALUE";
    logtest::ScopedEnv set(kVar, "70000");
    ::testing::internal::CaptureStderr();
    // A value outside the bounds gives the default, not the nearest bound: 70000 yields 7 and not
    // 65535.
    EXPECT_EQ(getEnvInt(kVar, 7, 0, 65535), 7);
    const std::string refused = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused,
              "kelto-engine: environment variable KELTO_PROCESS_TEST_VALUE value '70000' is outside 0..65535, "
              "using 7\n");

    // strtoull would accept a minus sign and wrap -1 to the largest value, so the sign has to be
    // noticed even behind a blank. The message quotes the text with its blank.
    logtest::ScopedEnv negative(kVar, " -1");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(getEnvUnsigned(kVar, 9), 9u);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("value ' -1' is outside 0..18446744073709551615"));
}

TEST(ProcessThreadTest, NameIsCutTo15Bytes)
{
    std::string name;
    std::thread worker(
        [&]
        {
            // The name is read only after the second call, so the empty name merely has to pass
            // without ending the thread.
            setThreadName("");
            // Linux allows 16 bytes including the terminator and refuses longer names outright.
            // This one has 18 characters, so without the cut the thread would keep its old name.
            setThreadName("router-worker-0123");
            char buffer[32] = {};
            ::pthread_getname_np(::pthread_self(), buffer, sizeof(buffer));
            name = buffer;
        });
    // Joining first makes the worker's write to name visible here and keeps the captured string
    // alive while it is used.
    worker.join();
    EXPECT_EQ(name, "router-worker-0");
}
