// The cgroup CPU quota of ioThreads.cpp, for the I/O thread counts of the HTTP servers.
#pragma once

#include <string>

namespace kelto::uds_http::Utils
{
/// CPUs that the cgroup CPU quota allows (rounded up); 0 when there is none or it cannot be read.
unsigned int cgroupCpuLimit();
/// The same under another cgroup mount point.
unsigned int cgroupCpuLimit(const std::string& root);
} // namespace kelto::uds_http::Utils
