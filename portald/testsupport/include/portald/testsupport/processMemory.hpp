// processMemory, for the module's memory-bound tests and benches.
#pragma once
// Reads a process's memory figures for the tests and benches that bound how
// much the daemon holds under load.

#include <cstdint>
#include <fstream>
#include <string>

#include <sys/types.h>

namespace portald::testsupport
{

// A memory figure of /proc/<pid>/status ("VmRSS" resident now, "VmHWM" its
// peak) in bytes; 0 when the process or the figure is not there.
inline uint64_t processMemory(const std::string& field, pid_t pid = 0)
{
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind(field + ":", 0) == 0)
        {
            return std::stoull(line.substr(field.size() + 1)) * 1024;
        }
    }
    return 0;
}

} // namespace portald::testsupport
