// The process tests' measure of a daemon whose descriptors are used up by hostile clients.
#pragma once
// What a running daemon costs while its descriptors are used up: its open-file limit is
// lowered in place, hostile clients hold what is left, and its processor time and log lines
// are read over a window.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace systemtest
{
// Processor seconds (user and system) the process has used.
inline double processorSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat {std::istreambuf_iterator<char>(in), {}};
    const auto name = stat.rfind(')');
    if (name == std::string::npos)
    {
        return 0;
    }
    // After the name: state, then fields 4 to 13, then utime and stime.
    unsigned long long user = 0;
    unsigned long long system = 0;
    std::sscanf(stat.c_str() + name + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system);
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline std::size_t openDescriptors(pid_t pid)
{
    std::error_code ignored;
    const std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", ignored);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// The user and group ids of the running process (its real ones).
inline std::pair<uid_t, gid_t> processIds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::pair<uid_t, gid_t> ids {0, 0};
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind("Uid:", 0) == 0)
        {
            ids.first = static_cast<uid_t>(std::stoul(line.substr(4)));
        }
        else if (line.rfind("Gid:", 0) == 0)
        {
            ids.second = static_cast<gid_t>(std::stoul(line.substr(4)));
        }
    }
    return ids;
}

// Leaves the running process room for `spare` more descriptors than it holds now. The limit
// is set by a child with the daemon's own ids: a root without CAP_SYS_RESOURCE may not.
inline bool leaveDescriptors(pid_t pid, std::size_t spare)
{
    const auto [uid, gid] = processIds(pid);
    const rlim_t wanted = static_cast<rlim_t>(openDescriptors(pid) + spare);
    const pid_t child = fork();
    if (child == 0)
    {
        rlimit limit {};
        if (setgid(gid) != 0 || setuid(uid) != 0 || prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0)
        {
            _exit(1);
        }
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        _exit(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::size_t lineCount(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// How many times the text holds what.
inline std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    {
        ++count;
    }
    return count;
}

// UBSAN_OPTIONS for a daemon whose descriptors run out: the vptr check opens a pipe to read
// an object's type, and with none left reports every polymorphic call it checks. The daemon
// keeps the suppressions it was given, plus that check's, in a file of its home.
inline std::string withoutVptrCheck(const std::filesystem::path& home)
{
    const char* given = std::getenv("UBSAN_OPTIONS");
    std::string options = given == nullptr ? "" : given;
    const std::filesystem::path own = home / "ubsan.supp";
    std::ofstream out(own);
    if (const auto at = options.find("suppressions="); at != std::string::npos)
    {
        const auto start = at + std::strlen("suppressions=");
        std::ifstream in(options.substr(start, options.find(':', start) - start));
        out << std::string(std::istreambuf_iterator<char>(in), {}) << '\n';
    }
    out << "vptr:*\n";
    // The last setting of a flag is the one that holds.
    return "UBSAN_OPTIONS=" + options + (options.empty() ? "" : ":") + "suppressions=" + own.string();
}

struct DaemonCost
{
    double cores;
    double linesPerSecond;
};

// Processor cores and log lines a second of the process over the window.
inline DaemonCost costOver(pid_t pid, const std::filesystem::path& log, std::chrono::milliseconds window)
{
    const double cpu = processorSeconds(pid);
    const std::size_t lines = lineCount(log);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {(processorSeconds(pid) - cpu) / seconds,
            static_cast<double>(lineCount(log) - std::min(lines, lineCount(log))) / seconds};
}

struct FirstAnswer
{
    std::string text; // the last answer when none was accepted
    std::chrono::steady_clock::duration after;
};

// Asks until an answer is accepted or the time is over (one answer at least).
inline FirstAnswer firstAnswer(const std::function<std::string()>& ask,
                               const std::function<bool(const std::string&)>& accepted, std::chrono::seconds within)
{
    const auto start = std::chrono::steady_clock::now();
    std::string answer = ask();
    while (!accepted(answer) && std::chrono::steady_clock::now() - start < within)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = ask();
    }
    return {answer, std::chrono::steady_clock::now() - start};
}

// A connection to the Unix socket that sends nothing; -1 when the backlog is full.
inline int silentLocalConnection(const std::filesystem::path& socket)
{
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(sock);
        return -1;
    }
    return sock;
}

// Silent connections to the socket, as many as it takes within the time.
class SilentClients
{
public:
    SilentClients() = default;
    SilentClients(const SilentClients&) = delete;
    SilentClients& operator=(const SilentClients&) = delete;
    ~SilentClients() { closeAll(); }

    std::size_t connect(const std::function<int()>& open, std::size_t count, std::chrono::seconds within)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (m_sockets.size() < count && std::chrono::steady_clock::now() < end)
        {
            const int sock = open();
            if (sock >= 0)
            {
                m_sockets.push_back(sock);
            }
            else
            {
                // A full backlog: the daemon takes the next ones as others give way.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return m_sockets.size();
    }

    // Whether the daemon closed every one of them within the time.
    bool allClosedWithin(std::chrono::seconds within) const
    {
        std::vector<bool> closed(m_sockets.size(), false);
        std::size_t left = m_sockets.size();
        const auto end = std::chrono::steady_clock::now() + within;
        while (left > 0 && std::chrono::steady_clock::now() < end)
        {
            std::vector<pollfd> polls;
            std::vector<std::size_t> which;
            for (std::size_t i = 0; i < m_sockets.size(); ++i)
            {
                if (!closed[i])
                {
                    polls.push_back({m_sockets[i], POLLIN, 0});
                    which.push_back(i);
                }
            }
            ::poll(polls.data(), polls.size(), 100);
            for (std::size_t j = 0; j < polls.size(); ++j)
            {
                char byte;
                if (polls[j].revents != 0 && ::recv(polls[j].fd, &byte, 1, MSG_DONTWAIT) <= 0)
                {
                    closed[which[j]] = true;
                    --left;
                }
            }
        }
        return left == 0;
    }

    void closeAll()
    {
        for (const int sock : m_sockets)
        {
            ::close(sock);
        }
        m_sockets.clear();
    }

    std::size_t size() const { return m_sockets.size(); }

private:
    std::vector<int> m_sockets;
};
} // namespace systemtest
