// The control script on a home of stand-in daemons: starts go in make run's
// order, each one ready before the next; stops go last-started first, each one
// ended before the next is signalled; reloads reach every one.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

    // A daemon that notes each signal in the journal; TERM ends it a little later.
    void startStandIn(const std::string& name)
    {
        const std::string journal = (m_home.path() / "journal").string();
        const std::string script = "trap 'echo hup " + name + " >> " + journal + "' HUP; trap 'echo term " + name
                                   + " >> " + journal + "; sleep 0.2; echo gone " + name + " >> " + journal
                                   + "; exit 0' TERM; while :; do sleep 0.05; done";
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_pids.push_back(pid);
        std::ofstream(m_home.path() / "var/run" / (name + "-" + std::to_string(pid) + ".pid")) << pid << "\n";
    }

    // bin/NAME as a daemon that goes to the background, writes its PID file and is ready when it has made the path
    // it serves; or one that ends with status 1 before that.
    void installStandIn(const std::string& name, const std::string& ready, bool fails = false)
    {
        const auto home = m_home.path().string();
        const auto journal = home + "/journal";
        std::ofstream program(m_home.path() / "bin" / name);
        program << "#!/bin/sh\necho start " << name << " >> " << journal << "\n";
        if (fails)
        {
            program << "exit 1\n";
        }
        program << "sh -c 'trap \"echo term " << name << " >> " << journal << "; rm -f " << home << "/" << ready
                << "; exit 0\" TERM; while :; do sleep 0.05; done' > /dev/null 2>&1 &\n"
                << "echo $! > " << home << "/var/run/" << name << "-$!.pid\n"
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

    int run(const std::string& command)
    {
        // The stand-ins are our children: reap them while the script waits for them to end.
        std::thread reaper(
            [this]
            {
                for (const pid_t pid : m_pids)
                {
                    ::waitpid(pid, nullptr, 0);
                }
            });
        const int status = std::system(("/bin/sh " + control().string() + " " + command).c_str());
        if (command == "reload")
        {
            // Each stand-in notes its HUP once its current sleep ends.
            for (int i = 0; i < 100 && journal().size() < m_pids.size(); ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            for (const pid_t pid : m_pids)
            {
                ::kill(pid, SIGTERM);
            }
        }
        reaper.join();
        m_pids.clear();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

TEST_F(ControlScript, ReloadReachesEveryDaemonAndEndsNone)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(run("reload"), 0);
    auto lines = journal();
    lines.resize(std::min(lines.size(), kStartOrder.size()));
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected;
    for (const auto& name : kStartOrder)
    {
        expected.push_back("hup " + name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}
} // namespace

namespace
{
TEST_F(ControlScript, RestartStopsLastFirstThenStartsInOrderEachReadyBeforeTheNext)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    installStandIns();
    ASSERT_EQ(run("restart"), 0);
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
}
} // namespace
