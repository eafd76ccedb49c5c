// DownstreamConfig and its builder in downstreamConfig.cpp, called by the facade at start.
#pragma once
// The downstream settings the facade builds at start and the client, forwarder
// and routes read (sockets, timeouts, threads, response cap).

#include <cstddef>
#include <cstdint>
#include <string>

#include <kelto_paths/kelto_paths.h>

#include "portald/module_config/portald_module_config.h"

namespace portald::downstream
{

/// Settings of the Unix-socket client and the forwarder's pool.
struct DownstreamConfig
{
    std::string engineSocketPath {KELTO_ENGINE_INGEST_HTTP_SOCK};
    std::string inventorySyncSocketPath {KELTO_INVENTORY_SYNC_HTTP_SOCK};
    int32_t connectTimeoutMs {2000};
    int32_t writeTimeoutMs {5000};
    /// From the end of the write to the complete response, unless the request sets its own.
    int32_t responseTimeoutMs {5000};
    int32_t statefulResponseTimeoutMs {20000};
    int32_t statefulRetryAfterSeconds {20};
    /// 0 at start means 1.
    std::size_t ioThreads {1};
    std::size_t postProcessThreads {4};
    std::size_t maxResponseBodyBytes {10485760};
};

/// Unset or out-of-range fields take their fallbacks; thread counts of 0 follow
/// the usable CPUs (affinity mask, lowered to the cgroup limit).
DownstreamConfig buildDownstreamConfig(const portald_module_config_t& config);
DownstreamConfig buildDownstreamConfig(const portald_module_config_t& config, unsigned int effectiveCpus);

} // namespace portald::downstream
