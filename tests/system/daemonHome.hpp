// DaemonHome and DaemonLaunch, a daemon run by a process test from its temporary home.
#pragma once
// A daemon's home in a temporary directory, owned by the kelto-manager user,
// and the daemon run from it as a child process whose standard error goes to
// a file of the home. With a configuration directory the child first binds it
// over the fixed one in a private mount namespace.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <testkit/privateMounts.hpp>
#include <testkit/spawn.hpp>

namespace systemtest
{
namespace fs = std::filesystem;

struct DaemonLaunch
{
    std::string program;
    std::vector<std::string> arguments;
    // Bound over the fixed configuration directory when set.
    fs::path configDir {};
    fs::path workingDirectory {"/"};
    // Standard error appended to errors() instead of replacing it.
    bool appendErrors {false};
    // NAME=value, in place of what the daemon would inherit under that name.
    std::vector<std::string> environment {};
    // Run in the child right before the exec (false ends it with 124): system calls only.
    std::function<bool()> beforeExec {};
};

class DaemonHome
{
public:
    // Why daemons cannot run here, empty when they can: they start as root and
    // switch to the kelto-manager user.
    static std::string unavailable()
    {
        return geteuid() != 0 || getpwnam("kelto-manager") == nullptr ? "needs root and the kelto-manager user" : "";
    }

    DaemonHome(const std::string& prefix, std::initializer_list<const char*> folders)
    {
        auto pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
        {
            return;
        }
        m_path = pattern;
        // Reachable by the kelto-manager user.
        ::chmod(m_path.c_str(), 0755);
        for (const char* folder : folders)
        {
            fs::create_directories(m_path / folder);
        }
    }
    ~DaemonHome()
    {
        kill(SIGKILL);
        if (!m_path.empty())
        {
            std::error_code ignored;
            fs::remove_all(m_path, ignored);
        }
    }
    DaemonHome(const DaemonHome&) = delete;
    DaemonHome& operator=(const DaemonHome&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(const fs::path& relative) const { return m_path / relative; }

    // After the test wrote its files: everything in the home but the internal options belongs to the daemon's user.
    bool chownToDaemonUser() const
    {
        // The internal options stay root's, as the first start makes them: a daemon takes no other.
        const std::string command = "chown -R kelto-manager:kelto-manager '" + m_path.string() + "' && find '"
                                    + m_path.string()
                                    + "' -name kelto-manager-internal-options.conf -exec chown root {} +";
        return std::system(command.c_str()) == 0;
    }

    // The child's status 125 means its private mounts failed, 124 its step before the exec, 127
    // the exec (testkit::spawn).
    pid_t spawn(const DaemonLaunch& launch) const
    {
        testkit::ChildLaunch child;
        child.program = launch.program;
        child.arguments = launch.arguments;
        child.environment = testkit::environmentWith(
            {"KELTO_MANAGER_HOME=" + m_path.string()},
            [&](const std::string& name)
            {
                return name == "KELTO_MANAGER_HOME"
                       || std::any_of(launch.environment.begin(), launch.environment.end(),
                                      [&](const std::string& own) { return own.substr(0, own.find('=')) == name; });
            });
        child.environment.insert(child.environment.end(), launch.environment.begin(), launch.environment.end());
        child.workingDirectory = launch.workingDirectory;
        if (!launch.configDir.empty())
        {
            child.mounts = testkit::PrivateMounts {launch.configDir, {}, m_path / "scratch"};
        }
        child.standardError = errorsPath();
        child.appendStandardError = launch.appendErrors;
        child.outputMode = 0666;
        child.beforeExec = launch.beforeExec;
        return testkit::spawn(child);
    }

    // The daemon the home kills at the end (or on the next start).
    void start(const DaemonLaunch& launch)
    {
        kill(SIGKILL);
        // A wait for the new daemon's text must not find the last one's.
        if (!launch.appendErrors)
        {
            std::error_code ignored;
            fs::remove(errorsPath(), ignored);
        }
        m_pid = spawn(launch);
    }
    pid_t pid() const { return m_pid; }
    // Signals the started daemon and reaps it: its exit status, -1 for a signal death.
    int stop(int signal = SIGTERM)
    {
        if (m_pid <= 0)
        {
            return -1;
        }
        ::kill(m_pid, signal);
        const int status = exitStatus(m_pid);
        m_pid = -1;
        return status;
    }

    static int exitStatus(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs the program to its end: its exit status.
    int run(const DaemonLaunch& launch) const { return exitStatus(spawn(launch)); }

    fs::path errorsPath() const { return m_path / "stderr"; }
    std::string errors() const
    {
        std::ifstream in(errorsPath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Polls for up to ten seconds.
    static bool waitUntil(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 400; ++i)
        {
            if (condition())
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return condition();
    }
    bool waitForErrors(const std::string& text) const
    {
        return waitUntil([&] { return errors().find(text) != std::string::npos; });
    }
    bool waitForPath(const fs::path& relative) const
    {
        return waitUntil([&] { return fs::exists(m_path / relative); });
    }

    std::vector<fs::path> pidFiles() const
    {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(m_path / "var/run", ignored))
        {
            if (entry.path().extension() == ".pid")
            {
                found.push_back(entry.path());
            }
        }
        return found;
    }

private:
    void kill(int signal)
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, signal);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    fs::path m_path;
    pid_t m_pid {-1};
};
} // namespace systemtest
