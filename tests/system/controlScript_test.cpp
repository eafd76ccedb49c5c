// The control script on a home of stand-in daemons: starts go in make run's
// order, each one ready before the next; stops go last-started first, each one
// ended before the next is signalled; restarts and reloads check first.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engineProcess.hpp"
#include "installedHome.hpp"
#include <kelto_paths/kelto_paths.h>
#include "temp_dir.hpp"

namespace
{
namespace fs = std::filesystem;

const std::vector<std::string> kStartOrder {"kelto-manager-db", "kelto-manager-enrolld", "kelto-manager-verdictd",
                                            "kelto-manager-stationd", "kelto-manager-portald"};

class ControlScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_home.path() / "bin");
        fs::create_directories(m_home.path() / "var/run");
        fs::copy_file(fs::path(KELTO_SOURCE_DIR) / "outside/control/kelto-manager-control.sh", control());
        fs::copy_file(fs::path(KELTO_SOURCE_DIR) / "outside/control/daemons.sh",
                      m_home.path() / "bin/kelto-manager-daemons.sh");
        // The configuration check fails while the home holds a file named typo.
        const auto home = m_home.path().string();
        std::ofstream(m_home.path() / "bin/kelto-manager-conf")
            << "#!/bin/sh\nif [ -e " << home << "/typo ]; then echo 'kelto-manager.conf: /remote/https/port: not an "
            << "integer' >&2; exit 1; fi\necho valid\n";
        fs::permissions(m_home.path() / "bin/kelto-manager-conf", fs::perms::owner_all);
        // Started in reverse, so a script that went by file names or start times would show.
        for (auto name = kStartOrder.rbegin(); name != kStartOrder.rend(); ++name)
        {
            startStandIn(*name);
        }
    }

    void TearDown() override
    {
        stopBackgroundStandIns();
        for (const pid_t pid : m_pids)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // What a daemon does first: write its PID file and hold a lock on it for as long as it runs.
    std::string takeLock(const std::string& name) const
    {
        const auto file = (m_home.path() / "var/run" / name).string() + "-$$.pid";
        return "echo $$ > " + file + "; exec 9<" + file + "; flock -n 9 || exit 1; ";
    }

    // A daemon that notes each signal in the journal; TERM ends it a little later.
    void startStandIn(const std::string& name)
    {
        const std::string journal = (m_home.path() / "journal").string();
        const std::string script = takeLock(name) + "trap 'echo hup " + name + " >> " + journal
                                   + "' HUP; trap 'echo term " + name + " >> " + journal + "; sleep 0.2; echo gone "
                                   + name + " >> " + journal + "; exit 0' TERM; while :; do sleep 0.05; done";
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_pids.push_back(pid);
    }

    // bin/NAME as a daemon that goes to the background, takes its lock, writes its PID file and is ready when it has
    // made the path it serves; or one that logs an error line and ends with status 1 before that. Its -t tests
    // its configuration: it fails with the text of the home's file refuses-NAME, when there is one.
    void installStandIn(const std::string& name, const std::string& ready, bool fails = false)
    {
        const auto home = m_home.path().string();
        const auto journal = home + "/journal";
        const auto refusal = home + "/refuses-" + name;
        std::ofstream program(m_home.path() / "bin" / name);
        program << "#!/bin/sh\nif [ \"$1\" = -t ]; then [ ! -e " << refusal << " ] || { cat " << refusal
                << " >&2; exit 1; }; exit 0; fi\necho start " << name << " >> " << journal << "\n";
        if (fails)
        {
            program << "mkdir -p " << home << "/logs; echo '2026/01/01 00:00:00 " << name
                    << ": ERROR: (1206): Unable to Bind port' >> " << home << "/logs/kelto-manager.log\nexit 1\n";
        }
        program << "sh -c '" << takeLock(name) << "trap \"echo term " << name << " >> " << journal << "; rm -f "
                << home << "/" << ready << "; exit 0\" TERM; while :; do sleep 0.05; done' > /dev/null 2>&1 &\n"
                << "sleep 0.1; touch " << home << "/" << ready << "\n";
        program.close();
        fs::permissions(m_home.path() / "bin" / name, fs::perms::owner_all);
    }

    void installStandIns(const std::string& failing = "")
    {
        fs::create_directories(m_home.path() / "queue/sockets");
        const std::vector<std::string> ready {"queue/sockets/kdb.sock", "queue/sockets/auth.sock",
                                              "queue/sockets/engine-api-http.sock", "queue/sockets/kmodules.sock",
                                              "queue/sockets/remote-admin-http.sock"};
        for (std::size_t i = 0; i < kStartOrder.size(); ++i)
        {
            installStandIn(kStartOrder[i], ready[i], kStartOrder[i] == failing);
        }
    }

    // The background stand-ins are not our children: stop them by their PID files.
    void stopBackgroundStandIns()
    {
        for (const auto& entry : fs::directory_iterator(m_home.path() / "var/run"))
        {
            std::ifstream in(entry.path());
            pid_t pid = 0;
            if (in >> pid && pid > 0 && std::find(m_pids.begin(), m_pids.end(), pid) == m_pids.end())
            {
                ::kill(pid, SIGKILL);
            }
        }
    }

    fs::path control() const { return m_home.path() / "bin/kelto-manager-control"; }

    std::vector<std::string> pidFiles() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_home.path() / "var/run"))
        {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // The pid of a stand-in, by its PID file.
    pid_t pidOf(const std::string& name) const
    {
        for (const auto& file : pidFiles())
        {
            if (file.rfind(name + "-", 0) == 0)
            {
                return std::atoi(file.c_str() + name.size() + 1);
            }
        }
        return -1;
    }

    int run(const std::string& command, const std::string& environment = "")
    {
        // The stand-ins are our children: reap those that end while the script waits for them to end.
        std::atomic<bool> done {false};
        std::thread reaper(
            [this, &done]
            {
                while (!done && !m_pids.empty())
                {
                    std::erase_if(m_pids, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        const auto output = (m_home.path() / "output").string();
        const int status =
            std::system((environment + " /bin/sh " + control().string() + " " + command + " > " + output + " 2>&1").c_str());
        done = true;
        reaper.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output() const
    {
        std::ifstream in(m_home.path() / "output");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::vector<std::string> journal() const
    {
        std::ifstream in(m_home.path() / "journal");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
        {
            lines.push_back(line);
        }
        return lines;
    }

    manager_config::test::TempDir m_home;
    std::vector<pid_t> m_pids;
};

TEST_F(ControlScript, StopGoesLastStartedFirstEachEndedBeforeTheNext)
{
    // Let the stand-ins set their traps.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(run("stop"), 0);
    std::vector<std::string> expected;
    for (auto name = kStartOrder.rbegin(); name != kStartOrder.rend(); ++name)
    {
        expected.push_back("term " + *name);
        expected.push_back("gone " + *name);
    }
    EXPECT_EQ(journal(), expected);
}

TEST_F(ControlScript, StopLeavesNoPidFileBehind)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    installStandIns();
    // Daemons that leave their PID files, as the engine does, stopped, then started by the script and stopped.
    ASSERT_EQ(run("stop"), 0) << output();
    EXPECT_EQ(pidFiles(), std::vector<std::string> {});
    ASSERT_EQ(run("start"), 0) << output();
    EXPECT_EQ(pidFiles().size(), kStartOrder.size());
    ASSERT_EQ(run("stop"), 0) << output();
    EXPECT_EQ(pidFiles(), std::vector<std::string> {});
}

TEST_F(ControlScript, AHungDaemonIsNamedAndEveryOtherIsStoppedInOrder)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto hung = pidOf("kelto-manager-verdictd");
    ASSERT_GT(hung, 0);
    ASSERT_EQ(::kill(hung, SIGSTOP), 0);
    EXPECT_EQ(run("stop", "KELTO_MANAGER_STOP_WAIT=1"), 1);
    EXPECT_NE(output().find("kelto-manager-verdictd (pid " + std::to_string(hung) + ") is still running"),
              std::string::npos)
        << output();
    EXPECT_NE(output().find("not stopped: kelto-manager-verdictd (pid " + std::to_string(hung) + ")"),
              std::string::npos)
        << output();
    std::vector<std::string> expected;
    for (auto name = kStartOrder.rbegin(); name != kStartOrder.rend(); ++name)
    {
        if (*name != "kelto-manager-verdictd")
        {
            expected.push_back("term " + *name);
            expected.push_back("gone " + *name);
        }
    }
    EXPECT_EQ(journal(), expected);
    // Only the hung one keeps its PID file.
    EXPECT_EQ(pidFiles(), std::vector<std::string> {"kelto-manager-verdictd-" + std::to_string(hung) + ".pid"});
    ::kill(hung, SIGCONT);
}

TEST_F(ControlScript, HelpSaysWhatEachCommandDoes)
{
    EXPECT_EQ(run("-h"), 0);
    for (const char* text : {"check", "start", "stop", "restart", "reload   The same as restart"})
    {
        EXPECT_NE(output().find(text), std::string::npos) << text << output();
    }
    EXPECT_EQ(run("frobnicate"), 1);
    EXPECT_NE(output().find("Usage: "), std::string::npos) << output();
    // A word after the command is a mistake, not something to ignore.
    for (const char* command : {"stop now", "start -f", "check all"})
    {
        EXPECT_EQ(run(command), 1) << command;
        EXPECT_NE(output().find("one command at a time"), std::string::npos) << command << output();
    }
    EXPECT_EQ(journal(), std::vector<std::string> {});
    EXPECT_EQ(pidFiles().size(), kStartOrder.size());
}

// Each daemon's own test of its start is part of the check: one that refuses fails the check, and start, restart
// and reload leave the running manager as it is.
TEST_F(ControlScript, TheCheckRunsEachDaemonsOwnTest)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    installStandIns();
    EXPECT_EQ(run("check"), 0) << output();
    EXPECT_EQ(output(), "valid\n");
    std::ofstream(m_home.path() / "refuses-kelto-manager-stationd")
        << "2026/01/01 00:00:00 kelto-manager-stationd: INFO: Kelto home directory: /home\n"
           "2026/01/01 00:00:00 kelto-manager-stationd: CRITICAL: (2302): Invalid definition for "
           "kelto_modules.rlimit_nofile: 'x'.\n";
    for (const char* command : {"check", "restart", "reload", "start"})
    {
        EXPECT_EQ(run(command), 1) << command;
        EXPECT_NE(output().find("kelto-manager-stationd refuses the configuration:\n  2026/01/01 00:00:00 "
                                "kelto-manager-stationd: CRITICAL: (2302): Invalid definition for "
                                "kelto_modules.rlimit_nofile: 'x'."),
                  std::string::npos)
            << command << output();
        EXPECT_EQ(output().find("INFO"), std::string::npos) << command << output();
        // The configuration tool's line, "valid" here, is not printed: the check as a whole failed.
        EXPECT_EQ(output().find("valid\n"), std::string::npos) << command << output();
        EXPECT_EQ(journal(), std::vector<std::string> {}) << command;
    }
    for (const pid_t pid : m_pids)
    {
        EXPECT_EQ(::kill(pid, 0), 0);
    }
}

// A daemon that a stop could not end is left running, frozen: a restart then starts nothing and says the manager
// is down and how to start it, and a start refuses to count it as running until it has ended.
TEST_F(ControlScript, ADaemonThatDidNotStopIsNotTakenForARunningOne)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    installStandIns();
    const auto hung = pidOf("kelto-manager-verdictd");
    ASSERT_GT(hung, 0);
    ASSERT_EQ(::kill(hung, SIGSTOP), 0);
    EXPECT_EQ(run("restart", "KELTO_MANAGER_STOP_WAIT=1"), 1);
    EXPECT_NE(output().find("not stopped: kelto-manager-verdictd (pid " + std::to_string(hung) + ")"),
              std::string::npos)
        << output();
    EXPECT_NE(output().find("nothing was started: the manager is down; once that daemon has ended, start it with: "
                            + control().string() + " start"),
              std::string::npos)
        << output();
    const auto stopped = journal();
    EXPECT_EQ(std::count_if(stopped.begin(), stopped.end(), [](const std::string& line) { return line.rfind("start ", 0) == 0; }), 0)
        << ::testing::PrintToString(stopped);

    const std::string unresponsive = "kelto-manager-verdictd (pid " + std::to_string(hung) + ") is there but unresponsive: ";
    EXPECT_EQ(run("start"), 1);
    EXPECT_NE(output().find(unresponsive + "it did not end when a stop asked it to; end it by hand (kill -KILL "
                            + std::to_string(hung) + ")"),
              std::string::npos)
        << output();
    EXPECT_NE(output().find("nothing was started"), std::string::npos) << output();
    EXPECT_EQ(journal(), stopped);

    // Resumed, it takes the TERM it was sent and ends: then a start starts the manager whole.
    ASSERT_EQ(::kill(hung, SIGCONT), 0);
    for (int i = 0; i < 500 && ::kill(hung, 0) == 0 && ::waitpid(hung, nullptr, WNOHANG) != hung; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(run("start"), 0) << output();
    EXPECT_EQ(pidFiles().size(), kStartOrder.size()) << output();

    // Frozen without a stop asking it to end: just as unresponsive.
    const auto frozen = pidOf("kelto-manager-db");
    ASSERT_EQ(::kill(frozen, SIGSTOP), 0);
    EXPECT_EQ(run("start"), 1);
    EXPECT_NE(output().find("kelto-manager-db (pid " + std::to_string(frozen)
                            + ") is there but unresponsive: it is stopped by a signal"),
              std::string::npos)
        << output();
    ::kill(frozen, SIGCONT);
}

TEST_F(ControlScript, ACheckThatFailsLeavesTheRunningManagerAlone)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    installStandIns();
    std::ofstream(m_home.path() / "typo");
    for (const char* command : {"restart", "reload", "start"})
    {
        EXPECT_EQ(run(command), 1) << command;
        EXPECT_NE(output().find("/remote/https/port: not an integer"), std::string::npos) << command << output();
        EXPECT_NE(output().find("the configuration check failed"), std::string::npos) << command << output();
        EXPECT_EQ(journal(), std::vector<std::string> {}) << command;
    }
    EXPECT_NE(output().find("nothing was started"), std::string::npos) << output();
    for (const pid_t pid : m_pids)
    {
        EXPECT_EQ(::kill(pid, 0), 0);
    }
}
} // namespace

namespace
{
TEST_F(ControlScript, RestartAndReloadStopLastFirstThenStartInOrderEachReadyBeforeTheNext)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    installStandIns();
    ASSERT_EQ(run("restart"), 0) << output();
    std::vector<std::string> expected;
    for (auto name = kStartOrder.rbegin(); name != kStartOrder.rend(); ++name)
    {
        expected.push_back("term " + *name);
        expected.push_back("gone " + *name);
    }
    for (const auto& name : kStartOrder)
    {
        expected.push_back("start " + name);
    }
    EXPECT_EQ(journal(), expected);

    // No daemon rereads its configuration on a signal: a reload restarts them all, in the same order.
    ASSERT_EQ(run("reload"), 0) << output();
    for (auto name = kStartOrder.rbegin(); name != kStartOrder.rend(); ++name)
    {
        expected.push_back("term " + *name);
    }
    for (const auto& name : kStartOrder)
    {
        expected.push_back("start " + name);
    }
    EXPECT_EQ(journal(), expected);

    // Started again, nothing is started twice; stopped, the stand-ins that start made end last first.
    ASSERT_EQ(run("start"), 0);
    EXPECT_EQ(journal().size(), expected.size());
    ASSERT_EQ(run("stop"), 0);
    for (auto name = kStartOrder.rbegin(); name != kStartOrder.rend(); ++name)
    {
        expected.push_back("term " + *name);
    }
    EXPECT_EQ(journal(), expected);
}

TEST_F(ControlScript, ADaemonFailingToStartStopsTheOnesThisStartBegan)
{
    ASSERT_EQ(run("stop"), 0);
    fs::remove(m_home.path() / "journal");
    installStandIns("kelto-manager-verdictd");
    EXPECT_EQ(run("start"), 1);
    EXPECT_EQ(journal(), (std::vector<std::string> {"start kelto-manager-db", "start kelto-manager-enrolld",
                                                    "start kelto-manager-verdictd", "term kelto-manager-enrolld",
                                                    "term kelto-manager-db"}));
    // In the background the daemon has no terminal: the script tells why it failed.
    EXPECT_NE(output().find("kelto-manager-verdictd: ERROR: (1206): Unable to Bind port"), std::string::npos)
        << output();

    // A reload after which a daemon does not run is a failure too.
    EXPECT_EQ(run("reload"), 1);
    EXPECT_NE(output().find("kelto-manager-verdictd failed to start"), std::string::npos) << output();
}
} // namespace

// The control script on the installed manager, in a mount namespace with our own configuration directory and a
// network namespace of its own.
namespace
{
class ControlScriptOnTheManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || getpwnam("kelto-manager") == nullptr)
        {
            GTEST_SKIP() << "manager mode needs root and the kelto-manager user";
        }
        ASSERT_TRUE(m_installed.install()) << verdictd::test::slurp(m_installed.installLog());
        verdictd::test::Launch launch;
        launch.program = "/usr/bin/unshare";
        launch.arguments = {"--net", "/bin/sh", "-c", "ip link set lo up && echo ready && exec sleep 600"};
        launch.mounts = testkit::PrivateMounts {m_config.path(), {}, m_scratch.path()};
        fs::create_directories(m_scratch.path() / "namespaces");
        m_namespaces.emplace(launch, m_scratch.path() / "namespaces");
        ASSERT_TRUE(m_namespaces->waitFor("ready")) << m_namespaces->output();
        // What make run prepares before its first start.
        const auto home = verdictd::test::shellQuoted(m_installed.home().string());
        ASSERT_EQ(inside("sh " + std::string(KELTO_SOURCE_DIR) + "/scripts/first-start.sh " + home
                         + " && cd " + home
                         + " && mkdir -p logs var/run queue/sockets queue/tasks queue/enrolld queue/rids backup/db "
                           "tmp data var/multigroups && chown -R kelto-manager:kelto-manager logs var queue data "
                           "backup tmp"),
                  0)
            << m_output;
    }

    void TearDown() override
    {
        // Whatever still runs of the manager ends with the test.
        for (const auto& [name, pid] : running())
        {
            ::kill(pid, SIGKILL);
        }
    }

    // A shell command run in the namespaces, as root, with the manager's offline settings; its status, its output
    // in m_output.
    int inside(const std::string& command)
    {
        std::string environment;
        for (const auto& [name, value] : systemtest::InstalledHome::offlineEnvironment())
        {
            environment += " " + name + "=" + value;
        }
        const auto output = m_scratch.path() / "output";
        const int status = std::system(("nsenter --target " + std::to_string(m_namespaces->pid())
                                        + " --net --mount env" + environment + " sh -c "
                                        + verdictd::test::shellQuoted(command) + " > "
                                        + verdictd::test::shellQuoted(output.string()) + " 2>&1")
                                           .c_str());
        m_output = verdictd::test::slurp(output);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int control(const std::string& command)
    {
        return inside(verdictd::test::shellQuoted((m_installed.home() / "bin/kelto-manager-control").string()) + " "
                      + command);
    }

    // The daemons running from the home, by the PID files they hold locked.
    std::map<std::string, pid_t> running() const
    {
        std::map<std::string, pid_t> found;
        for (const auto& entry : fs::directory_iterator(m_installed.home() / "var/run"))
        {
            const auto stem = entry.path().stem().string();
            const auto dash = stem.rfind('-');
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (entry.path().extension() == ".pid" && dash != std::string::npos && fd >= 0
                && ::flock(fd, LOCK_SH | LOCK_NB) != 0)
            {
                found[stem.substr(0, dash)] = std::atoi(stem.c_str() + dash + 1);
            }
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
        return found;
    }

    systemtest::InstalledHome m_installed;
    manager_config::test::TempDir m_config;
    manager_config::test::TempDir m_scratch;
    std::optional<verdictd::test::EngineProcess> m_namespaces;
    std::string m_output;
};

TEST_F(ControlScriptOnTheManager, ReloadAndRestartLeaveTheManagerInTheStateTheySay)
{
    ASSERT_EQ(control("start"), 0) << m_output;
    const auto first = running();
    ASSERT_EQ(first.size(), kStartOrder.size()) << m_output;

    // Every daemon runs again afterwards, each a new process that has read the configuration.
    ASSERT_EQ(control("reload"), 0) << m_output;
    const auto reloaded = running();
    ASSERT_EQ(reloaded.size(), kStartOrder.size()) << m_output;
    for (const auto& [name, pid] : reloaded)
    {
        EXPECT_NE(pid, first.at(name)) << name;
    }

    // With a typo neither command touches the running manager, and both say why.
    const auto conf = m_config.path() / "kelto-manager.conf";
    const auto good = verdictd::test::slurp(conf);
    auto typo = good;
    typo.insert(typo.rfind("</kelto_config>"), "<remote><https><port>15l7</port></https></remote>\n");
    std::ofstream(conf) << typo;
    for (const char* command : {"restart", "reload"})
    {
        EXPECT_EQ(control(command), 1) << command;
        EXPECT_NE(m_output.find("the running manager was left as it is"), std::string::npos) << m_output;
        EXPECT_NE(m_output.find("/remote/https/port"), std::string::npos) << m_output;
        EXPECT_EQ(running(), reloaded) << command;
    }

    std::ofstream(conf) << good;
    ASSERT_EQ(control("restart"), 0) << m_output;
    const auto restarted = running();
    ASSERT_EQ(restarted.size(), kStartOrder.size()) << m_output;
    for (const auto& [name, pid] : restarted)
    {
        EXPECT_NE(pid, reloaded.at(name)) << name;
    }
    ASSERT_EQ(control("stop"), 0) << m_output;
    EXPECT_EQ(running(), (std::map<std::string, pid_t> {})) << m_output;
    EXPECT_EQ(m_installed.leftovers(), std::vector<std::string> {}) << m_output;
}
} // namespace

namespace
{
// The check reads every file a start reads, with the daemons' own rules: a value that would stop a daemon's start
// fails the check, and a restart or reload then leaves the running manager as it is.
TEST_F(ControlScriptOnTheManager, TheCheckRefusesWhatAStartWouldRefuseInEachFileItReads)
{
    ASSERT_EQ(control("start"), 0) << m_output;
    const auto first = running();
    ASSERT_EQ(first.size(), kStartOrder.size()) << m_output;
    struct Case
    {
        const char* file;
        std::string text;
        const char* says;
    };
    const auto conf = verdictd::test::slurp(m_config.path() / "kelto-manager.conf");
    const auto options = verdictd::test::slurp(m_config.path() / "kelto-manager-internal-options.conf");
    const std::vector<Case> cases {
        {"kelto-manager.conf",
         conf.substr(0, conf.rfind("</kelto_config>")) + "<remote><https><port>15l7</port></https></remote>\n"
             + "</kelto_config>\n",
         "/remote/https/port"},
        {"kelto-manager-internal-options.conf", options + "verdictd.indexer_flush_interval=0\n",
         "Invalid value for key 'verdictd.indexer_flush_interval' from the internal options file: '0'. Allowed "
         "range: 1 to 3600."},
        {"kelto-manager-internal-options.conf", options + "portald.send_chunk=1\n",
         "Invalid definition for portald.send_chunk: '1'."},
        {"outputs/default/broken.yml", "name: [unclosed\n", "Error loading the outputs: Failed to parse output file"},
    };
    for (const auto& [file, text, says] : cases)
    {
        SCOPED_TRACE(file);
        const auto path = m_config.path() / file;
        const auto kept = fs::exists(path) ? std::optional(verdictd::test::slurp(path)) : std::nullopt;
        std::ofstream(path) << text;
        EXPECT_EQ(control("check"), 1) << m_output;
        EXPECT_NE(m_output.find(says), std::string::npos) << m_output;
        EXPECT_EQ(m_output.find("configuration is valid"), std::string::npos) << m_output;
        for (const char* command : {"restart", "reload"})
        {
            EXPECT_EQ(control(command), 1) << command;
            EXPECT_NE(m_output.find(says), std::string::npos) << command << m_output;
            EXPECT_NE(m_output.find("the running manager was left as it is"), std::string::npos) << m_output;
            EXPECT_EQ(running(), first) << command;
        }
        if (kept)
        {
            std::ofstream(path) << *kept;
        }
        else
        {
            fs::remove(path);
        }
    }
    ASSERT_EQ(control("check"), 0) << m_output;
    EXPECT_NE(m_output.find("configuration is valid."), std::string::npos) << m_output;
    ASSERT_EQ(control("stop"), 0) << m_output;
    EXPECT_EQ(running(), (std::map<std::string, pid_t> {})) << m_output;
}
} // namespace

namespace
{
// Valid syntax with a wrong name, in each file a start reads: the check refuses it, naming the file and the name,
// and the daemon's own start names it too, refusing to go on without what the file asked for or, for an option
// nothing reads, warning and starting as before.
TEST_F(ControlScriptOnTheManager, AWrongNameInAnyFileIsRefusedByTheCheckAndNamedByTheStart)
{
    struct Case
    {
        const char* file;
        // The file's text once the typo is in.
        std::string text;
        const char* daemon;
        std::vector<std::string> says;
        // What the daemon's start does with it: refuses (exit 1) or starts and warns.
        bool startRefuses;
    };
    const auto conf = verdictd::test::slurp(m_config.path() / "kelto-manager.conf");
    const auto options = verdictd::test::slurp(m_config.path() / "kelto-manager-internal-options.conf");
    auto outputs = verdictd::test::slurp(m_config.path() / "outputs/default/events.yml");
    const auto stage = outputs.find("- file: events");
    ASSERT_NE(stage, std::string::npos) << outputs;
    auto misnamed = outputs;
    misnamed.replace(stage, 14, "- fiel: events");
    const auto eventsFile = (fs::path(KELTO_CONFIG_DIR) / "outputs/default/events.yml").string();
    const std::vector<Case> cases {
        {"kelto-manager.conf",
         conf.substr(0, conf.rfind("</kelto_config>")) + "<remote><https><prot>1517</prot></https></remote>\n"
             + "</kelto_config>\n",
         "kelto-manager-db",
         {"prot"},
         true},
        {"outputs/default/events.yml",
         misnamed,
         "kelto-manager-verdictd",
         {"Invalid output file '" + eventsFile + "'", "Stage 'outputs' unknown output 'fiel'"},
         true},
        {"kelto-manager-internal-options.conf",
         options + "auth.timeout_seconds=2\nportald.jwt_max_age=60\nkelto_db.debgu=1\nverdictdd.debug=1\n",
         "kelto-manager-db",
         {"Unknown internal option 'kelto_db.debgu' in " KELTO_INTERNAL_OPTIONS
          ": no daemon reads it; did you mean 'kelto_db.debug'?",
          "Unknown internal option 'verdictdd.debug' in " KELTO_INTERNAL_OPTIONS
          ": no daemon reads its section 'verdictdd'; did you mean 'verdictd'?"},
         false},
        {"kelto-manager-internal-options.conf",
         options + "verdictd.indexer_flush_intervall=5\n",
         "kelto-manager-verdictd",
         {"Unknown internal option 'verdictd.indexer_flush_intervall' in " KELTO_INTERNAL_OPTIONS
          ": no daemon reads it; did you mean 'verdictd.indexer_flush_interval'?"},
         false},
    };
    const auto home = verdictd::test::shellQuoted(m_installed.home().string());
    for (const auto& [file, text, daemon, says, startRefuses] : cases)
    {
        SCOPED_TRACE(file);
        const auto path = m_config.path() / file;
        const auto kept = verdictd::test::slurp(path);
        std::ofstream(path) << text;
        EXPECT_EQ(control("check"), 1) << m_output;
        for (const auto& said : says)
        {
            EXPECT_NE(m_output.find(said), std::string::npos) << said << "\n" << m_output;
        }
        EXPECT_EQ(m_output.find("configuration is valid"), std::string::npos) << m_output;

        // The daemon started by hand, without the check: it ends, or is stopped once it serves.
        const auto ready = verdictd::test::shellQuoted(
            (m_installed.home() / (std::string(daemon) == "kelto-manager-db" ? "queue/sockets/kdb.sock"
                                                                             : "queue/sockets/engine-api-http.sock"))
                .string());
        const int status =
            inside("cd " + home + " && { KELTO_MANAGER_HOME=" + home + " bin/" + daemon + " -f 2>&1 & pid=$!; "
                   + "i=0; while kill -0 $pid 2>/dev/null && [ ! -S " + ready + " ] && [ $i -lt 300 ]; do "
                   + "i=$((i + 1)); sleep 0.1; done; ended=1; kill -0 $pid 2>/dev/null && ended=0; "
                   + "kill -TERM $pid 2>/dev/null; wait $pid; echo \"ended before serving: $ended\"; }");
        EXPECT_EQ(status, 0) << m_output;
        EXPECT_NE(m_output.find(startRefuses ? "ended before serving: 1" : "ended before serving: 0"),
                  std::string::npos)
            << m_output;
        for (const auto& said : says)
        {
            EXPECT_NE(m_output.find(said), std::string::npos) << said << "\n" << m_output;
        }
        std::ofstream(path) << kept;
    }
    ASSERT_EQ(control("check"), 0) << m_output;
}
} // namespace

namespace
{
// The check reads every file a start reads as the service user, by the rules each daemon applies: a fault that
// would stop a start, or leave a daemon on its defaults or without an output, fails the check, naming the file
// (and the line), and the file put back passes again.
TEST_F(ControlScriptOnTheManager, TheCheckReadsEachFileAsTheServiceUserAndRefusesWhatADaemonWouldNotTake)
{
    struct Case
    {
        const char* what;
        std::string fault;
        std::vector<std::string> says;
    };
    const std::string dir = KELTO_CONFIG_DIR;
    const std::string options = dir + "/kelto-manager-internal-options.conf";
    const std::string events = dir + "/outputs/default/events.yml";
    // The indexer's CA named in kelto-manager.conf.
    const auto setIndexerCa = [&dir](const std::string& ca)
    {
        return "sed -i 's|</hosts>|</hosts><ssl><certificate_authorities><ca>" + ca
               + "</ca></certificate_authorities></ssl>|' " + dir + "/kelto-manager.conf";
    };
    const std::string home = m_installed.home().string();
    const std::vector<Case> cases {
        {"a repeated option",
         "printf 'kelto_db.worker_pool_size=4\\nkelto_db.worker_pool_size=99\\n' >> " + options,
         {options + ", line ", "'kelto_db.worker_pool_size' is set again; line "}},
        {"a line without =", "echo 'no equals here' >> " + options,
         {options + ", line ", ": 'no equals here' is not section.option=value"}},
        {"options writable by the group", "chmod 0660 " + options,
         {"Ignoring configuration file " + options + ": it must be a lone regular file owned by root"}},
        {"options as a link", "mv " + options + " " + options + ".real && ln -s " + options + ".real " + options,
         {"Cannot open configuration file: " + options + ": Too many levels of symbolic links"}},
        {"options 0600 root", "chmod 0600 " + options + " && chgrp root " + options,
         {"Cannot open configuration file: " + options + ": Permission denied"}},
        {"options owned by the service user", "chown kelto-manager " + options,
         {"Ignoring configuration file " + options + ": it must be a lone regular file owned by root"}},
        {"enrolld.pass 0600 root", "chmod 0600 " + dir + "/enrolld.pass && chgrp root " + dir + "/enrolld.pass",
         {"Unable to read authentication password from '" + dir + "/enrolld.pass': Permission denied"}},
        {"portald-key.pem unreadable by the group", "chmod 0600 " + dir + "/certs/portald-key.pem",
         {dir + "/certs/portald-key.pem"}},
        {"a key twice in an output", "echo 'enabled: false' >> " + events,
         {"Failed to parse output file '" + events + "': YAML key 'enabled' at line"}},
        {"a second outputs block", "printf 'outputs:\\n  - file: other\\n' >> " + events,
         {"'" + events + "': YAML key 'outputs' at line"}},
        {"a space left with no enabled output", "sed -i 's/^enabled: true$/enabled: false/' " + events,
         {"Outputs directory '" + dir + "/outputs/default' has no enabled output"}},
        {"a misspelt indexer CA", setIndexerCa(dir + "/certs/indexer-cq.pem"),
         {"Could not initialize Indexer Connector: Invalid indexer connector configuration: cannot read certificate "
          "authority file '" + dir + "/certs/indexer-cq.pem': No such file or directory"}},
        {"an indexer CA the service cannot read",
         "cp " + dir + "/certs/root-ca.pem " + dir + "/certs/indexer-ca.pem && chmod 0600 " + dir
             + "/certs/indexer-ca.pem && " + setIndexerCa(dir + "/certs/indexer-ca.pem"),
         {"cannot read certificate authority file '" + dir + "/certs/indexer-ca.pem': Permission denied"}},
        {"an indexer CA holding a private key",
         "cat " + dir + "/certs/root-ca.pem " + dir + "/certs/portald-key.pem > " + dir
             + "/certs/indexer-ca.pem && chgrp kelto-manager " + dir + "/certs/indexer-ca.pem && chmod 0640 " + dir
             + "/certs/indexer-ca.pem && " + setIndexerCa(dir + "/certs/indexer-ca.pem"),
         {"certificate authority file '" + dir + "/certs/indexer-ca.pem' holds a private key"}},
        {"an element twice in kelto-manager.conf",
         "sed -i 's|</kelto_config>|<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>\\n"
         "</kelto_config>|' " + dir + "/kelto-manager.conf",
         {"(1244): Invalid configuration at '/cluster' (" + dir + "/kelto-manager.conf, line ",
          "duplicate element <cluster>"}},
        {"a member twice in a store document",
         "sed -i '0,/{/s//{\"x\": 1, \"x\": 2,/' " + home + "/data/store/enrichment/geo/0",
         {"File '" + home + "/data/store/enrichment/geo/0'",
          "JSON member 'x' at line 1 is already set at line 1 of the same object"}},
        {"a member twice in the default content",
         "sed -i '0,/{/s//{\"x\": 1,\\n\"x\": 2,/' " + home + "/etc/default-content.json",
         {"File '" + home + "/etc/default-content.json': JSON member 'x' at line 2 is already set at line 1 of the "
          "same object"}},
    };
    // Kept in the scratch folder: only the configuration directory is ours under /etc.
    const auto kept = verdictd::test::shellQuoted((m_scratch.path() / "kept").string());
    // The home's JSON files too: the store's documents and the default content.
    const auto keptStore = verdictd::test::shellQuoted((m_scratch.path() / "kept-store").string());
    const auto keptContent = verdictd::test::shellQuoted((m_scratch.path() / "kept-content.json").string());
    const std::string keep = "rm -rf " + kept + " " + keptStore + " && cp -a " + dir + " " + kept + " && cp -a " + home
                             + "/data/store " + keptStore + " && cp -a " + home + "/etc/default-content.json "
                             + keptContent;
    const std::string restore = "rm -rf " + dir + "/* " + home + "/data/store && cp -a " + kept + "/. " + dir
                                + "/ && cp -a " + keptStore + " " + home + "/data/store && cp -a " + keptContent + " "
                                + home + "/etc/default-content.json";
    for (const auto& [what, fault, says] : cases)
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(inside(keep + " && " + fault), 0) << m_output;
        EXPECT_EQ(control("check"), 1) << m_output;
        for (const auto& said : says)
        {
            EXPECT_NE(m_output.find(said), std::string::npos) << said << "\n" << m_output;
        }
        EXPECT_EQ(m_output.find("configuration is valid"), std::string::npos) << m_output;
        ASSERT_EQ(inside(restore), 0) << m_output;
    }
    EXPECT_EQ(control("check"), 0) << m_output;
}
} // namespace

namespace
{
// A full disk keeps a daemon's own error out of its log: the start names the daemon that failed and says the disk
// is full itself. A small tmpfs over var/run, in the test's own mount namespace, is that disk.
TEST_F(ControlScriptOnTheManager, AStartOnAFullDiskSaysSo)
{
    const auto run = verdictd::test::shellQuoted((m_installed.home() / "var/run").string());
    ASSERT_EQ(inside("mount -t tmpfs -o size=64k tmpfs " + run + " && chown kelto-manager:kelto-manager " + run
                     + " && { dd if=/dev/zero of=" + run + "/fill bs=4k 2>/dev/null; true; }"),
              0)
        << m_output;
    EXPECT_EQ(inside("timeout 120 " + verdictd::test::shellQuoted((m_installed.home() / "bin/kelto-manager-control").string())
                     + " start"),
              1)
        << m_output;
    EXPECT_NE(m_output.find("kelto-manager-db failed to start"), std::string::npos) << m_output;
    EXPECT_NE(m_output.find("no space left on the file system of " + m_installed.home().string() + "/var/run"),
              std::string::npos)
        << m_output;
    EXPECT_EQ(running(), (std::map<std::string, pid_t> {})) << m_output;
}
} // namespace
