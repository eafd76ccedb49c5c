// availableCpus: the process's affinity mask lowered to its cgroup CPU limit.
#include <holdings_sync/cpuSizing.hpp>

#include <sched.h>

#include <uds_http_server/cgroupCpuLimit.hpp>

namespace invsync
{

size_t availableCpus(size_t affinityCpus, size_t cgroupLimit)
{
    const size_t cpus = affinityCpus < 1 ? 1 : affinityCpus;
    return cgroupLimit != 0 && cgroupLimit < cpus ? cgroupLimit : cpus;
}

size_t availableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    size_t affinity = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
    {
        affinity = static_cast<size_t>(CPU_COUNT(&set));
    }
    return availableCpus(affinity, kelto::uds_http::Utils::cgroupCpuLimit());
}

size_t halfCpuCount(size_t available)
{
    return available <= 1 ? 1 : available / 2;
}

} // namespace invsync
