// Turns the module's configuration record into the downstream client and pool
// settings: seconds to milliseconds, fallbacks, thread counts from the CPUs.
#include "portald/downstream/downstreamConfig.hpp"

#include "portald/http_server/httpServerConfig.hpp"

namespace portald::downstream
{
namespace
{
int32_t millisecondsOr(int32_t seconds, int32_t fallback)
{
    // Bounded by the daemon's option limits; a larger value keeps the fallback
    // rather than overflowing.
    if (seconds <= 0 || seconds > INT32_MAX / 1000)
    {
        return fallback;
    }
    return seconds * 1000;
}
} // namespace

DownstreamConfig buildDownstreamConfig(const portald_module_config_t& config)
{
    return buildDownstreamConfig(config, http::effectiveCpuCount());
}

DownstreamConfig buildDownstreamConfig(const portald_module_config_t& r, unsigned int effectiveCpus)
{
    const std::size_t cpus = effectiveCpus == 0 ? 1 : effectiveCpus;
    DownstreamConfig c;
    c.connectTimeoutMs = millisecondsOr(r.downstream_connect_timeout, 2000);
    c.writeTimeoutMs = millisecondsOr(r.downstream_write_timeout, 5000);
    c.responseTimeoutMs = millisecondsOr(r.downstream_response_timeout, 5000);
    c.statefulResponseTimeoutMs = millisecondsOr(r.downstream_stateful_response_timeout, 20000);
    c.statefulRetryAfterSeconds = r.downstream_stateful_retry_after >= 0 ? r.downstream_stateful_retry_after : 20;
    c.ioThreads = r.downstream_io_threads > 0 ? static_cast<std::size_t>(r.downstream_io_threads) : cpus;
    c.postProcessThreads =
        r.downstream_post_process_threads > 0 ? static_cast<std::size_t>(r.downstream_post_process_threads) : cpus;
    c.maxResponseBodyBytes = r.downstream_max_response_body_size > 0
                                 ? static_cast<std::size_t>(r.downstream_max_response_body_size)
                                 : 10485760;
    return c;
}

} // namespace portald::downstream
