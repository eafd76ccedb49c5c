// testkit::spawn, a program a test runs as a child with its arguments, environment and streams.
#pragma once
// A program started by a test as a child process. Everything the child needs is
// made before the fork, so that it runs system calls only until the exec: under
// the sanitizers an allocation there can wait forever on a lock that another
// thread of the test held at the fork.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <testkit/privateMounts.hpp>

namespace testkit
{
struct ChildLaunch
{
    std::string program;
    // After the program's own name.
    std::vector<std::string> arguments;
    // NAME=value, the whole environment of the child.
    std::vector<std::string> environment;
    std::filesystem::path workingDirectory {"/"};
    std::optional<PrivateMounts> mounts;
    // Files the standard streams go to, created with `outputMode`; inherited when empty.
    std::filesystem::path standardOutput {};
    std::filesystem::path standardError {};
    bool appendStandardError {false};
    mode_t outputMode {0600};
    std::optional<rlimit> openFiles;
    // What the test ignores or blocks is not inherited: a shell cannot trap a
    // signal ignored at its start, and would never see a stop by it.
    bool defaultSignals {false};
    // Run in the child right before the exec: system calls only.
    std::function<bool()> beforeExec {};
};

// The exit status of a child that did not reach its program.
inline constexpr int kMountsFailed = 125;
inline constexpr int kSetUpFailed = 126;
inline constexpr int kBeforeExecFailed = 124;
inline constexpr int kExecFailed = 127;

// The child's pid, -1 when the fork failed. A failed private mount writes its
// step and errno to the child's standard error.
inline pid_t spawn(const ChildLaunch& launch)
{
    std::vector<char*> argv {const_cast<char*>(launch.program.c_str())};
    for (const auto& argument : launch.arguments)
    {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> environment;
    for (const auto& variable : launch.environment)
    {
        environment.push_back(const_cast<char*>(variable.c_str()));
    }
    environment.push_back(nullptr);
    std::optional<PreparedMounts> mounts;
    if (launch.mounts)
    {
        mounts.emplace(*launch.mounts);
    }
    const std::string output = launch.standardOutput.string();
    const std::string errors = launch.standardError.string();
    const std::string directory = launch.workingDirectory.string();
    const int errorFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (launch.appendStandardError ? O_APPEND : O_TRUNC);

    const pid_t pid = fork();
    if (pid != 0)
    {
        return pid;
    }
    const auto redirect = [&](const std::string& path, int flags, int stream)
    {
        const int fd = path.empty() ? stream : ::open(path.c_str(), flags, launch.outputMode);
        return fd >= 0 && (fd == stream || dup2(fd, stream) >= 0);
    };
    if (!redirect(output, O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC, STDOUT_FILENO)
        || !redirect(errors, errorFlags, STDERR_FILENO))
    {
        _exit(kSetUpFailed);
    }
    if (launch.defaultSignals)
    {
        for (int sig = 1; sig < NSIG; ++sig)
        {
            if (sig != SIGKILL && sig != SIGSTOP)
            {
                signal(sig, SIG_DFL);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    if (mounts)
    {
        if (const char* step = mounts->enter(); step != nullptr)
        {
            const int error = errno;
            char text[32];
            const auto end = std::to_chars(text, text + sizeof text, error).ptr;
            (void)!write(STDERR_FILENO, step, std::strlen(step));
            (void)!write(STDERR_FILENO, ": errno ", 8);
            (void)!write(STDERR_FILENO, text, static_cast<size_t>(end - text));
            _exit(kMountsFailed);
        }
    }
    if ((launch.openFiles && setrlimit(RLIMIT_NOFILE, &*launch.openFiles) != 0) || chdir(directory.c_str()) != 0)
    {
        _exit(kSetUpFailed);
    }
    if (launch.beforeExec && !launch.beforeExec())
    {
        _exit(kBeforeExecFailed);
    }
    execve(launch.program.c_str(), argv.data(), environment.data());
    _exit(kExecFailed);
}

// The test's own environment without the variables `drop` names, then `add`.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& add,
                                                const std::function<bool(const std::string& name)>& drop)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text(*entry);
        if (!drop(text.substr(0, text.find('='))))
        {
            entries.push_back(text);
        }
    }
    entries.insert(entries.end(), add.begin(), add.end());
    return entries;
}

// The test's own environment with KELTO_MANAGER_HOME set to `home`, or without it when empty.
inline std::vector<std::string> environmentWithHome(const std::string& home)
{
    return environmentWith(home.empty() ? std::vector<std::string> {}
                                        : std::vector<std::string> {"KELTO_MANAGER_HOME=" + home},
                           [](const std::string& name) { return name == "KELTO_MANAGER_HOME"; });
}
} // namespace testkit
