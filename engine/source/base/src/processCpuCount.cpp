// The cgroup v1 and v2 CPU quota reads and the affinity count.
#include <base/cpuCount.hpp>

#include <fstream>
#include <string>

#include <sched.h>

namespace base::process
{
namespace
{
// Works out how many CPUs the process may use, as the smaller of its affinity count and its cgroup
// quota. A quota becomes whole CPUs by rounding up: 150000 over 100000 gives 249999 / 100000 = 2.
// Zero stands for "no limit" throughout, which also covers the -1 of an unlimited v1 quota.
size_t quotaOverPeriod(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
    {
        return 0;
    }
    const auto cpus = static_cast<size_t>((quota + period - 1) / period);
    return cpus == 0 ? 1 : cpus;
}
} // namespace

size_t cgroupCpuLimit(const std::filesystem::path& root)
{
    // Once cpu.max opens, its answer is final: the v1 files are not tried, even if it yields 0.
    if (std::ifstream v2(root / "cpu.max"); v2)
    {
        std::string quota;
        long long period = 0;
        if (!(v2 >> quota >> period) || quota == "max")
        {
            return 0;
        }
        try
        {
            return quotaOverPeriod(std::stoll(quota), period);
        }
        catch (const std::exception&)
        {
            return 0;
        }
    }

    std::ifstream quotaFile(root / "cpu" / "cpu.cfs_quota_us");
    std::ifstream periodFile(root / "cpu" / "cpu.cfs_period_us");
    long long quota = 0;
    long long period = 0;
    if (!(quotaFile >> quota) || !(periodFile >> period))
    {
        return 0;
    }
    return quotaOverPeriod(quota, period);
}

size_t availableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Stays 1 if the affinity call fails.
    size_t cpus = 1;
    if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    {
        cpus = static_cast<size_t>(CPU_COUNT(&set));
    }
    const auto limit = cgroupCpuLimit();
    // With 8 CPUs, a limit of 2 gives 2, while 0 or 16 gives 8.
    return limit != 0 && limit < cpus ? limit : cpus;
}
} // namespace base::process
