// What a process costs at rest, read from /proc: its share of a core and its wake-ups over a window, by thread
// name, and its resident and proportional memory.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace verdictd::bench
{
// One thread's time on a core and the times it was switched out, both since it started.
struct ThreadSched
{
    std::string name;
    uint64_t cpuNanos {0};
    uint64_t switches {0};
};

inline uint64_t statusCount(const std::filesystem::path& status, const std::string& key)
{
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind(key, 0) == 0)
        {
            return std::stoull(line.substr(key.size()));
        }
    }
    return 0;
}

// Every thread of the process by id. schedstat counts nanoseconds: the ticks of stat are too coarse for a
// process that runs a few milliseconds a minute. Each wake-up ends in a switch, voluntary when the thread
// sleeps again, involuntary when it is preempted.
inline std::map<std::string, ThreadSched> threadScheds(pid_t pid)
{
    std::map<std::string, ThreadSched> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    {
        ThreadSched thread;
        std::getline(std::ifstream(task.path() / "comm"), thread.name);
        std::ifstream(task.path() / "schedstat") >> thread.cpuNanos;
        thread.switches = statusCount(task.path() / "status", "voluntary_ctxt_switches:")
                          + statusCount(task.path() / "status", "nonvoluntary_ctxt_switches:");
        threads[task.path().filename()] = thread;
    }
    return threads;
}

// A thread's name without the number that tells the copies of one loop apart ("ORProd-1234" is "ORProd").
inline std::string threadKind(const std::string& name)
{
    const auto dash = name.find('-');
    if (dash != std::string::npos && dash + 1 < name.size()
        && name.find_first_not_of("0123456789", dash + 1) == std::string::npos)
    {
        return name.substr(0, dash);
    }
    return name;
}

struct RestWindow
{
    // Percent of one core.
    double coreShare {0};
    double wakeUpsPerSecond {0};
    // Wake-ups a second of each kind of thread that woke at all.
    std::map<std::string, double> wakeUpsByThread;
};

// What a process does from its construction to each read; threads that start or end meanwhile count from
// or up to then.
class RestWatch
{
public:
    explicit RestWatch(pid_t pid)
        : m_pid(pid)
        , m_before(threadScheds(pid))
        , m_start(std::chrono::steady_clock::now())
    {
    }

    RestWindow read() const
    {
        const auto after = threadScheds(m_pid);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        RestWindow rest;
        uint64_t cpuNanos = 0;
        for (const auto& [tid, thread] : after)
        {
            const auto earlier = m_before.find(tid);
            const auto cpu = thread.cpuNanos - (earlier != m_before.end() ? earlier->second.cpuNanos : 0);
            const auto switches = thread.switches - (earlier != m_before.end() ? earlier->second.switches : 0);
            cpuNanos += cpu;
            if (switches > 0)
            {
                rest.wakeUpsByThread[threadKind(thread.name)] += static_cast<double>(switches) / seconds;
                rest.wakeUpsPerSecond += static_cast<double>(switches) / seconds;
            }
        }
        rest.coreShare = static_cast<double>(cpuNanos) / 1e9 / seconds * 100.0;
        return rest;
    }

private:
    pid_t m_pid;
    std::map<std::string, ThreadSched> m_before;
    std::chrono::steady_clock::time_point m_start;
};

inline RestWindow watchAtRest(pid_t pid, std::chrono::seconds window)
{
    const RestWatch watch(pid);
    std::this_thread::sleep_for(window);
    return watch.read();
}

// A line of /proc/<pid>/smaps_rollup ("Pss:", "Rss:", "Pss_Anon:"), in MiB.
inline double rollupMiB(pid_t pid, const std::string& key)
{
    return static_cast<double>(statusCount("/proc/" + std::to_string(pid) + "/smaps_rollup", key)) / 1024.0;
}
} // namespace verdictd::bench
