// pinned, the split of this machine's CPUs between a benchmarked daemon and the benchmark that feeds it.
#pragma once
#include <sched.h>

#include <string>
#include <thread>

namespace verdictd::bench
{
// The daemon gets the first `cores` CPUs, as the taskset list returned; this
// process and its posters the others, or all of them when none is left.
inline std::string pinned(long cores)
{
    const auto available = static_cast<long>(std::thread::hardware_concurrency());
    cpu_set_t rest;
    CPU_ZERO(&rest);
    for (long cpu = cores < available ? cores : 0; cpu < available; ++cpu)
    {
        CPU_SET(static_cast<int>(cpu), &rest);
    }
    sched_setaffinity(0, sizeof rest, &rest);
    return cores == 1 ? "0" : "0-" + std::to_string(cores - 1);
}
} // namespace verdictd::bench
