// Starts the built engine as a child process with a controlled environment, collects
// its output, waits for texts and stops it with signals.
#pragma once
// Starts the built engine as a child process with a controlled environment
// and collects what it writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <testkit/privateMounts.hpp>
#include <testkit/spawn.hpp>
#include "temp_dir.hpp"


namespace verdictd::test
{
struct Launch
{
    std::vector<std::string> arguments;
    // Set after every KELTO_* variable of the test's own environment is removed.
    std::map<std::string, std::string> environment;
    std::optional<testkit::PrivateMounts> mounts;
    std::optional<rlimit> openFiles;
    std::filesystem::path workingDirectory {"/"};
    // The engine unless another program is named (a start script).
    std::string program {KELTO_VERDICTD};
};

inline Launch withArguments(std::vector<std::string> arguments)
{
    Launch launch;
    launch.arguments = std::move(arguments);
    return launch;
}

inline std::string slurp(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The process and all its descendants, parents first, read from /proc.
inline std::vector<pid_t> processTree(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
        {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        {
            continue;
        }
        // "pid (comm) state ppid ..."
        char state = 0;
        pid_t parent = 0;
        std::istringstream(line.substr(line.rfind(')') + 1)) >> state >> parent;
        children.emplace(parent, std::stoi(name));
    }
    std::vector<pid_t> tree {root};
    for (std::size_t i = 0; i < tree.size(); ++i)
    {
        const auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it)
        {
            tree.push_back(it->second);
        }
    }
    return tree;
}

// A crash of a process and every process under it, at once.
inline void killTree(pid_t root)
{
    for (const auto pid : processTree(root))
    {
        kill(pid, SIGKILL);
    }
}

// One line per process of the tree: pid, state and command line.
inline std::string describeTree(pid_t root)
{
    std::string text;
    for (const auto pid : processTree(root))
    {
        const std::filesystem::path proc = "/proc/" + std::to_string(pid);
        auto command = slurp(proc / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        std::string state;
        std::ifstream status(proc / "status");
        for (std::string line; std::getline(status, line);)
        {
            if (line.rfind("State:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigBlk:", 0) == 0
                || line.rfind("SigIgn:", 0) == 0)
            {
                state += " " + line;
            }
        }
        text += std::to_string(pid) + state + " " + command + "\n";
    }
    return text;
}

// The child's environment: the test's own without its KELTO_* variables and those
// the launch sets, then the launch's.
inline std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& set)
{
    std::vector<std::string> entries;
    for (const auto& [name, value] : set)
    {
        entries.push_back(name + "=" + value);
    }
    return testkit::environmentWith(entries, [&](const std::string& name)
                                    { return name.rfind("KELTO_", 0) == 0 || set.count(name) != 0; });
}

class EngineProcess
{
public:
    EngineProcess(const Launch& launch, const std::filesystem::path& scratch)
        : m_out(scratch / "stdout")
        , m_err(scratch / "stderr")
    {
        testkit::ChildLaunch child;
        child.program = launch.program;
        child.arguments = launch.arguments;
        child.environment = childEnvironment(launch.environment);
        child.workingDirectory = launch.workingDirectory;
        child.mounts = launch.mounts;
        child.standardOutput = m_out;
        child.standardError = m_err;
        child.openFiles = launch.openFiles;
        child.defaultSignals = true;
        m_pid = testkit::spawn(child);
    }
    ~EngineProcess()
    {
        if (m_status == std::nullopt && m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    pid_t pid() const { return m_pid; }
    std::string out() const { return slurp(m_out); }
    std::string err() const { return slurp(m_err); }
    std::string output() const { return out() + err(); }

    // Polls both streams until `text` shows or the process ends. A start under the
    // sanitizers beside a full suite can take more than 20 s.
    bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (output().find(text) != std::string::npos)
            {
                return true;
            }
            if (ended())
            {
                return output().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool running() { return !ended(); }

    // The exit status, or -1 when the process did not exit normally.
    int wait()
    {
        if (!m_status)
        {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return *m_status;
    }

    // Sends `signal` and waits for the end; a process still running after
    // `limit` gets its tree described in its stderr, then the whole tree killed.
    int stop(int signal, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        kill(m_pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ended())
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                const auto note = "\nstill running " + std::to_string(limit.count()) + " s after signal "
                                  + std::to_string(signal) + "; killed with its tree:\n" + describeTree(m_pid);
                std::ofstream(m_err, std::ios::app) << note;
                killTree(m_pid);
                wait();
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return *m_status;
    }

private:
    bool ended()
    {
        int status = 0;
        if (m_status || waitpid(m_pid, &status, WNOHANG) != m_pid)
        {
            return m_status.has_value();
        }
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    std::filesystem::path m_out;
    std::filesystem::path m_err;
    pid_t m_pid {-1};
    std::optional<int> m_status;
};

// Runs the engine to its end.
struct Outcome
{
    int status;
    std::string out;
    std::string err;
};

inline Outcome runToEnd(const Launch& launch)
{
    manager_config::test::TempDir scratch;
    EngineProcess engine(launch, scratch.path());
    const int status = engine.wait();
    return {status, engine.out(), engine.err()};
}

// The soft limit of open files of a running process, read with prlimit; as
// the process's own user when given, since root may lack CAP_SYS_RESOURCE.
inline unsigned long long softOpenFileLimit(pid_t pid, std::optional<std::pair<uid_t, gid_t>> as = std::nullopt)
{
    std::string command;
    if (as)
    {
        command = "setpriv --reuid=" + std::to_string(as->first) + " --regid=" + std::to_string(as->second)
                  + " --clear-groups ";
    }
    command += "prlimit --pid " + std::to_string(pid) + " --nofile --output SOFT --noheadings";
    unsigned long long limit = 0;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        if (fscanf(pipe, "%llu", &limit) != 1)
        {
            limit = 0;
        }
        pclose(pipe);
    }
    return limit;
}
} // namespace verdictd::test
