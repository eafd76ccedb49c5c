// Process figures the benchmarks read from /proc: CPU time of a process and its threads, resident memory.
#pragma once
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace verdictd::bench
{
// User and system time of a process or thread, from its stat file, in seconds.
inline double statCpuSeconds(const std::filesystem::path& statFile)
{
    std::ifstream in(statFile);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A thread that ended since it was listed has no stat left.
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 > stat.size())
    {
        return 0;
    }
    // Fields after the command name, which may hold spaces: state is field 3, utime 14, stime 15.
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int n = 3; fields >> field; ++n)
    {
        if (n == 14)
        {
            utime = std::stoull(field);
        }
        else if (n == 15)
        {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process's CPU clock counts nanoseconds of every thread, ended ones too; stat's ticks
// are a hundredth of a second, a step of 1-2 % in a round of well under a second.
inline double cpuSeconds(pid_t pid)
{
    clockid_t clock {};
    timespec now {};
    if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &now) == 0)
    {
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }
    return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

// A thread's time on a CPU: the scheduler's own count, in nanoseconds, where the kernel
// keeps it; else stat's ticks, too coarse for one thread in a round of well under a second.
inline double taskCpuSeconds(const std::filesystem::path& task)
{
    std::ifstream in(task / "schedstat");
    unsigned long long nanoseconds = 0;
    if (in >> nanoseconds)
    {
        return static_cast<double>(nanoseconds) * 1e-9;
    }
    return statCpuSeconds(task / "stat");
}

// Each thread's name and CPU seconds, by thread id: the one that used a whole
// core while the others waited is what holds the process back.
inline std::map<std::string, std::pair<std::string, double>> threadCpuSeconds(pid_t pid)
{
    std::map<std::string, std::pair<std::string, double>> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        threads[task.path().filename()] = {name, taskCpuSeconds(task.path())};
    }
    return threads;
}

// A memory line of /proc/<pid>/status ("VmHWM:", "VmRSS:"), in MiB.
inline double statusMiB(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind(key, 0) == 0)
        {
            return std::stod(line.substr(key.size())) / 1024.0;
        }
    }
    return 0;
}

inline double peakResidentMiB(pid_t pid)
{
    return statusMiB(pid, "VmHWM:");
}

inline double residentMiB(pid_t pid)
{
    return statusMiB(pid, "VmRSS:");
}
} // namespace verdictd::bench
