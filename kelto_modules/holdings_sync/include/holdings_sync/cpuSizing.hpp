// The CPUs the inventory sync module sizes its workers by: affinity and cgroup limit.
#pragma once

#include <cstddef>

namespace invsync
{

/// CPUs of the affinity mask (at least 1), lowered to a non-zero cgroup limit.
size_t availableCpus(size_t affinityCpus, size_t cgroupLimit);
/// The same for this process.
size_t availableCpus();
/// Half of the available CPUs, at least 1: the default worker count.
size_t halfCpuCount(size_t available);

} // namespace invsync
