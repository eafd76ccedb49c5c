// Tests of the service-control program on a private /run: refusals, the control script,
// systemd restarts and reloads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>
#include <sstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

// Runs the helper as a child process, under chosen users and descriptors, against a home on a
// private /run. Small shell scripts take the places of the manager's control script and of
// systemctl and leave records under /run of how they were called. The tests then compare exit
// status, error text, the byte sent on descriptor 3 and those records. A record that does not
// exist shows that the action was never reached.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces earlier content. The mode is set by chmod afterwards, so the umask of the test process
// does not reduce it.
void writeFile(const fs::path& path, const std::string& text, mode_t mode)
{
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

uid_t userId(const char* name)
{
    const passwd* entry = ::getpwnam(name);
    return entry != nullptr ? entry->pw_uid : 65534;
}

struct Outcome
{
    int status {-1};
    std::string err;
    // What arrived on descriptor 3: "1" once the helper has accepted the action, empty after a
    // refusal.
    std::string reported;
    // Identifies the status pipe, which /proc shows as pipe:[inode] in a descriptor listing.
    ino_t pipeInode {0};
};

// Each test gets a fresh tmpfs over /run in a private mount namespace: the
// home lives on it, root-owned, with only root-owned directories above it.
class ServiceControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Static, so the process leaves the host's mount namespace once, however many tests run.
        // Making the mounts private keeps the tmpfs from spreading back to the host.
        static const bool isolated = ::unshare(CLONE_NEWNS) == 0 &&
                                     ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!isolated)
        {
            GTEST_SKIP() << "needs root and a private mount namespace";
        }
        // Covers the /run of the test before, records included. Mode 0755 under root meets the
        // helper's rule for directories above the home.
        ASSERT_EQ(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        install(SERVICE_CONTROL, home);
    }

    // Puts a program and a fresh control script into a home, overwriting what is there; a second
    // call therefore also restores the modes a test has changed.
    void install(const char* program, const fs::path& at, const std::string& name = "kelto-manager-service-control")
    {
        fs::create_directories(at / "bin");
        fs::copy_file(program, at / "bin" / name, fs::copy_options::overwrite_existing);
        ::chmod((at / "bin" / name).c_str(), 04755);
        // Writes arguments, environment and open descriptors to /run/record.<action>. Just root
        // can create files in this /run, so the record also shows that the script ran as root.
        // "check" exits with 3 while /run/check-fails exists.
        writeFile(at / "bin" / "kelto-manager-control",
                  "#!/bin/sh\n"
                  "{ echo \"args: $*\"; env | sort; for f in /proc/$$/fd/*; do echo \"fd ${f##*/} $(readlink $f)\"; done; }"
                  " > /run/record.$1\n"
                  "[ \"$1\" = check ] && [ -f /run/check-fails ] && exit 3\n"
                  "exit 0\n",
                  0755);
    }

    // Sets up the paths that make a host look like one run by systemd. The systemctl script
    // appends its arguments to a log and answers is-active with the given state.
    void systemdHost(const std::string& state)
    {
        fs::create_directories("/run/kelto-service-test/systemd");
        writeFile("/run/kelto-service-test/comm", "systemd\n", 0644);
        writeFile("/run/kelto-service-test/state", state + "\n", 0644);
        writeFile("/run/kelto-service-test/systemctl",
                  "#!/bin/sh\necho \"$*\" >> /run/systemctl.log\n"
                  "[ \"$1\" = is-active ] && cat /run/kelto-service-test/state\nexit 0\n",
                  0755);
    }

    // Starts the helper with one word, as root when no user is given, and waits for it to end.
    Outcome run(const fs::path& program,
                const std::string& action,
                std::optional<uid_t> user = std::nullopt,
                bool withDescriptor3 = true)
    {
        int report[2];
        EXPECT_EQ(::pipe(report), 0);
        const fs::path errPath = "/run/stderr";
        pid_t child = ::fork();
        if (child == 0)
        {
            // Opened before the user changes, since the manager user cannot create files in this
            // /run.
            int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            // A closed descriptor 3 imitates a start from a shell, where nobody waits for the
            // report.
            if (withDescriptor3)
            {
                ::dup2(report[1], 3);
            }
            else
            {
                ::close(3);
            }
            // Inherited without close-on-exec: must never reach the action.
            ::dup2(err, 7);
            ::setenv("KELTO_INHERITED", "yes", 1);
            ::setenv("PATH", "/tmp/evil", 1);
            // The group goes first: after setuid the child would no longer be allowed to change
            // it. The codes 126 and 127 stay distinct from the helper's own refusal, which is 1.
            if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0))
            {
                ::_exit(126);
            }
            ::execl(program.c_str(), program.c_str(), action.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(report[1]);
        Outcome outcome;
        struct stat pipeStatus {};
        ::fstat(report[0], &pipeStatus);
        outcome.pipeInode = pipeStatus.st_ino;
        char byte;
        // Ends when the last write end is closed. The parent has closed its own, and the child's
        // copies go when the helper closes them or exits.
        while (::read(report[0], &byte, 1) == 1)
        {
            outcome.reported += byte;
        }
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.err = readAll(errPath);
        return outcome;
    }

    fs::path program() const { return home / "bin" / "kelto-manager-service-control"; }

    const fs::path home {"/run/home"};
    const uid_t manager {userId("kelto-manager")};
};

TEST_F(ServiceControl, HelpAndWrongWords)
{
    // run() does not capture standard output, so this test makes its own pipe for the help text.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(out[1], 1);
        ::execl(program().c_str(), program().c_str(), "-h", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, "Usage: kelto-manager-service-control {restart|reload}\n       kelto-manager-service-control -h\n\n"
                    "Commands:\n  restart  Restart the Kelto manager service\n  reload   Restart it as well: no daemon "
                    "rereads its configuration while it runs, and agents reconnect\n\nOptions:\n  -h       Show this "
                    "help\n");
    Outcome wrong = run(program(), "stop");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "kelto-manager-service-control: expected restart, reload, or -h\n");
}

struct Refusal
{
    std::string name;
    // Changes one thing in an otherwise valid installation, so the message can come from that
    // alone.
    std::function<void()> arrange;
    fs::path program;
    // Empty means that root calls.
    std::optional<uid_t> caller;
    std::string message;
};

TEST_F(ServiceControl, RefusalsReportNothingOnDescriptor3)
{
    install(SERVICE_CONTROL, "/run/deep/home");
    // The case without the set-user-ID bit runs as root: for the manager user the effective uid
    // would not be 0, and "unauthorized caller" would come first.
    const std::vector<Refusal> refusals {
        {"caller nobody", [] {}, program(), userId("nobody"), "unauthorized caller"},
        {"renamed copy", [this] { install(SERVICE_CONTROL, home, "renamed"); }, home / "bin" / "renamed", manager,
         "unexpected service control path"},
        {"no set-user-ID bit", [this] { ::chmod(program().c_str(), 0755); }, program(), std::nullopt,
         "service control is not installed set-user-ID"},
        {"group-writable script", [this] { ::chmod((home / "bin" / "kelto-manager-control").c_str(), 0775); },
         program(), manager, "unsafe privileged path ownership or permissions"},
        {"process list a directory", [this] { fs::create_directory(home / "bin" / ".process_list"); }, program(), manager,
         "unsafe privileged path ownership or permissions"},
        {"writable directory above the home", [] { ::chmod("/run/deep", 0777); },
         "/run/deep/home/bin/kelto-manager-service-control", manager, "unsafe privileged path ownership or permissions"},
    };
    for (const auto& refusal : refusals)
    {
        // Undoes the mode changes of the case before. It does not remove the process list, hence
        // the next line. The writable /run/deep is never reset, so its case comes last.
        install(SERVICE_CONTROL, home);
        fs::remove_all(home / "bin" / ".process_list");
        refusal.arrange();
        Outcome outcome = run(refusal.program, "restart", refusal.caller);
        EXPECT_EQ(outcome.status, 1) << refusal.name;
        EXPECT_EQ(outcome.err, "kelto-manager-service-control: " + refusal.message + "\n") << refusal.name;
        EXPECT_EQ(outcome.reported, "") << refusal.name;
        EXPECT_FALSE(fs::exists("/run/record.restart")) << refusal.name;
    }
}

TEST_F(ServiceControl, ManagerUserHandsTheActionToTheControlScript)
{
    // An empty regular file owned by root is an acceptable process list.
    writeFile(home / "bin" / ".process_list", "", 0644);
    // The fresh /run has no systemd directory, so the helper finds no systemd and hands "reload"
    // directly to the script.
    Outcome outcome = run(program(), "reload", manager);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.reported, "1");
    const std::string record = readAll("/run/record.reload");
    EXPECT_NE(record.find("args: reload\n"), std::string::npos) << record;
    // LANG and PATH have the helper's fixed values; the PATH and the extra variable set in run()
    // are gone.
    EXPECT_NE(record.find("LANG=C\n"), std::string::npos) << record;
    EXPECT_NE(record.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("KELTO_INHERITED"), std::string::npos) << record;
    // Descriptor 3 was the status pipe and 7 an inherited file: neither is left.
    EXPECT_EQ(record.find("pipe:[" + std::to_string(outcome.pipeInode) + "]"), std::string::npos) << record;
    EXPECT_EQ(record.find("fd 7 "), std::string::npos) << record;
    // Standard error is kept, so the script's messages still reach the caller.
    EXPECT_NE(record.find("fd 2 /run/stderr"), std::string::npos) << record;

    // Writing the report fails with EBADF here, which the helper accepts and carries on.
    Outcome fromShell = run(program(), "restart", std::nullopt, false);
    EXPECT_EQ(fromShell.status, 0) << fromShell.err;
    EXPECT_TRUE(fs::exists("/run/record.restart"));
}

TEST_F(ServiceControl, SystemdRestartChecksFirst)
{
    // Replaces the program from SetUp with the copy whose system paths lead into the test
    // directory.
    install(SERVICE_CONTROL_TESTCOPY, home);
    systemdHost("active");
    Outcome restarted = run(program(), "restart", manager);
    EXPECT_EQ(restarted.status, 0) << restarted.err;
    EXPECT_EQ(restarted.reported, "1");
    EXPECT_TRUE(fs::exists("/run/record.check"));
    // The single line shows that a restart goes ahead without asking for the unit's state.
    EXPECT_EQ(readAll("/run/systemctl.log"), "restart kelto-manager.service\n");

    // The systemctl script appends, so the earlier line has to go before the next run can be
    // judged.
    fs::remove("/run/systemctl.log");
    writeFile("/run/check-fails", "", 0644);
    Outcome refused = run(program(), "restart", manager);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kelto-manager-service-control: the manager configuration or credentials check failed; the "
                           "manager was not restarted\n");
    // The failed check stops the helper before it calls systemctl at all.
    EXPECT_FALSE(fs::exists("/run/systemctl.log"));
}

TEST_F(ServiceControl, SystemdReloadFollowsTheUnitState)
{
    install(SERVICE_CONTROL_TESTCOPY, home);
    struct StateCase
    {
        std::string state;
        std::string systemctl;
        // True when the control script itself is expected to receive "reload".
        bool controlReload;
    };
    // An active unit is probed, checked and then reloaded through systemctl. For the other two
    // states the log ends with the probe.
    const std::vector<StateCase> cases {
        {"active", "is-active kelto-manager.service\nreload kelto-manager.service\n", false},
        {"inactive", "is-active kelto-manager.service\n", true},
        {"failed", "is-active kelto-manager.service\n", true},
    };
    for (const auto& c : cases)
    {
        systemdHost(c.state);
        // Clears what SetUp and the previous case left, since all the cases share one /run.
        fs::remove("/run/systemctl.log");
        fs::remove("/run/record.reload");
        fs::remove("/run/record.check");
        Outcome outcome = run(program(), "reload", manager);
        EXPECT_EQ(outcome.status, 0) << c.state << outcome.err;
        EXPECT_EQ(readAll("/run/systemctl.log"), c.systemctl) << c.state;
        EXPECT_EQ(fs::exists("/run/record.reload"), c.controlReload) << c.state;
        // The separate check belongs to the systemctl path; when the script gets the action
        // itself, the helper runs no check first.
        EXPECT_EQ(fs::exists("/run/record.check"), !c.controlReload) << c.state;
    }

    // A state that is neither running nor stopped keeps the helper asking until its attempts run
    // out.
    systemdHost("activating");
    fs::remove("/run/systemctl.log");
    Outcome undecided = run(program(), "reload", manager);
    EXPECT_EQ(undecided.status, 1);
    EXPECT_EQ(undecided.err, "kelto-manager-service-control: cannot determine a safe manager service state\n");
    const std::string log = readAll("/run/systemctl.log");
    // One log line per probe: 60 is the helper's limit, and no reload follows them.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 60);
}
} // namespace
