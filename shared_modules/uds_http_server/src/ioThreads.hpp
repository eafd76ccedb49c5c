// The I/O thread counts of ioThreads.cpp, for the server's start.
#pragma once

#include <cstdint>

#include "uds_http_server/cgroupCpuLimit.hpp"

namespace kelto::uds_http
{

/// CPUs in the process's affinity mask, at least 1.
unsigned int affinityCpuCount();

/// The configured count, or for 0 the affinity count lowered to a smaller quota.
uint64_t ioThreadCount(uint64_t configured, unsigned int cpus, unsigned int quota);

} // namespace kelto::uds_http
