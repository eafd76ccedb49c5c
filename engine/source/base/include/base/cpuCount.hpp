// The CPUs the engine may use (affinity and cgroup quota), for sizing its worker pools.
#pragma once
#include <cstddef>
#include <filesystem>

namespace base::process
{
// CPUs allowed by the cgroup quota under `root` (cpu.max of version 2, else
// cpu/cpu.cfs_quota_us and cpu/cpu.cfs_period_us of version 1): quota over
// period rounded up, at least 1; 0 when there is no quota or nothing can be read.
size_t cgroupCpuLimit(const std::filesystem::path& root = "/sys/fs/cgroup");

// CPUs of the affinity mask (up to 1,024; 1 when unreadable or empty), lowered to a smaller
// non-zero cgroup limit.
size_t availableCpus();
} // namespace base::process
