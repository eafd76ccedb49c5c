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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <testkit/privateMounts.hpp>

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

    // After the test wrote its files: everything in the home belongs to the daemon's user.
    bool chownToDaemonUser() const
    {
        const std::string command = "chown -R kelto-manager:kelto-manager '" + m_path.string() + "'";
        return std::system(command.c_str()) == 0;
    }

    // The child's status 125 means its private mounts failed, 124 its step before the exec, 127
    // the exec.
    // Everything the child needs is made before the fork: it runs system calls only
    // (see testkit::PreparedMounts).
    pid_t spawn(const DaemonLaunch& launch) const
    {
        std::optional<testkit::PreparedMounts> mounts;
        if (!launch.configDir.empty())
        {
            mounts.emplace(testkit::PrivateMounts {launch.configDir, {}, m_path / "scratch"});
        }
        const std::string errorsFile = errorsPath().string();
        const std::string home = "KELTO_MANAGER_HOME=" + m_path.string();
        std::vector<char*> argv {const_cast<char*>(launch.program.c_str())};
        for (const auto& argument : launch.arguments)
        {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> environment {const_cast<char*>(home.c_str())};
        for (const auto& variable : launch.environment)
        {
            environment.push_back(const_cast<char*>(variable.c_str()));
        }
        const auto replaced = [&](std::string_view variable)
        {
            const auto named = [&](std::string_view name) { return variable.rfind(name, 0) == 0; };
            return named("KELTO_MANAGER_HOME=")
                   || std::any_of(launch.environment.begin(), launch.environment.end(),
                                  [&](const std::string& own) { return named(own.substr(0, own.find('=') + 1)); });
        };
        for (char** variable = environ; *variable != nullptr; ++variable)
        {
            if (!replaced(*variable))
            {
                environment.push_back(*variable);
            }
        }
        environment.push_back(nullptr);
        const int errorFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (launch.appendErrors ? O_APPEND : O_TRUNC);

        const pid_t pid = fork();
        if (pid == 0)
        {
            if (mounts && mounts->enter() != nullptr)
            {
                _exit(125);
            }
            const int errorsFd = ::open(errorsFile.c_str(), errorFlags, 0666);
            if (chdir(launch.workingDirectory.c_str()) != 0 || errorsFd < 0 || dup2(errorsFd, STDERR_FILENO) < 0)
            {
                _exit(126);
            }
            if (launch.beforeExec && !launch.beforeExec())
            {
                _exit(124);
            }
            execve(launch.program.c_str(), argv.data(), environment.data());
            _exit(127);
        }
        return pid;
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
