#ifndef UDS_HTTP_SERVER_IO_THREADS_HPP
#define UDS_HTTP_SERVER_IO_THREADS_HPP

#include <cstdint>
#include <string>

namespace kelto::uds_http
{
namespace Utils
{
/// CPUs that the cgroup CPU quota allows (rounded up); 0 when there is none or it cannot be read.
unsigned int cgroupCpuLimit();
/// The same under another cgroup mount point.
unsigned int cgroupCpuLimit(const std::string& root);
} // namespace Utils

/// CPUs in the process's affinity mask, at least 1.
unsigned int affinityCpuCount();

/// The configured count, or for 0 the affinity count lowered to a smaller quota.
uint64_t ioThreadCount(uint64_t configured, unsigned int cpus, unsigned int quota);

} // namespace kelto::uds_http

#endif // UDS_HTTP_SERVER_IO_THREADS_HPP
