// The CPUs a server may use: the affinity mask and the cgroup v1 or v2 quota.
#include "ioThreads.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sched.h>

namespace kelto::uds_http
{
namespace
{
// Rounds up so that a fraction of a CPU still counts: 150000 over 100000 gives 1 + 1 = 2. The
// result 0 means no quota, which is how ioThreadCount reads it; cgroup v1 writes -1 for that case.
unsigned int roundedUpQuota(int64_t quota, int64_t period)
{
    if (quota <= 0 || period <= 0)
    {
        return 0;
    }
    const auto cpus = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<unsigned int>(cpus < 1 ? 1 : cpus);
}

unsigned int parseCpuMax(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    int64_t period = 0;
    // The line holds quota and period, as in "200000 100000", or "max" in place of the quota when
    // there is no limit.
    if (!(in >> word >> period) || word == "max")
    {
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const long long quota = std::strtoll(word.c_str(), &end, 10);
    if (end == word.c_str() || errno == ERANGE)
    {
        return 0;
    }
    return roundedUpQuota(quota, period);
}

bool readInteger(const std::string& path, int64_t& value)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}
} // namespace

unsigned int Utils::cgroupCpuLimit()
{
    return cgroupCpuLimit("/sys/fs/cgroup");
}

unsigned int Utils::cgroupCpuLimit(const std::string& root)
{
    std::ifstream v2(root + "/cpu.max");
    // An existing cpu.max decides alone: the v1 files are not tried even when it yields 0.
    if (v2.is_open())
    {
        std::string line;
        std::getline(v2, line);
        return parseCpuMax(line);
    }
    int64_t quota = 0;
    int64_t period = 0;
    if (!readInteger(root + "/cpu/cpu.cfs_quota_us", quota) || !readInteger(root + "/cpu/cpu.cfs_period_us", period))
    {
        return 0;
    }
    return roundedUpQuota(quota, period);
}

unsigned int affinityCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails, for example, when the kernel's mask is larger than cpu_set_t; one CPU is then
    // assumed.
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
    {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count < 1 ? 1 : static_cast<unsigned int>(count);
}

uint64_t ioThreadCount(uint64_t configured, unsigned int cpus, unsigned int quota)
{
    if (configured != 0)
    {
        return configured;
    }
    // With 8 CPUs a quota of 2 gives 2, while a quota of 12 or 0 gives 8.
    return quota != 0 && quota < cpus ? quota : cpus;
}

} // namespace kelto::uds_http
