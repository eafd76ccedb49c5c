// Reads the HTTPS listener's settings from the module configuration record, with
// fallbacks for every unset field, and sizes threads and accepts to the CPUs the
// process may use.
#include "portald/http_server/httpServerConfig.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <sched.h>
#include <sys/resource.h>

#include "kelto_paths/kelto_paths.h"
#include "uds_http_server/cgroupCpuLimit.hpp"

namespace portald::http
{
namespace
{
// Room for 1024 CPUs. On a kernel whose own mask is larger, sched_getaffinity fails and the count
// stays 0.
constexpr int kAffinityCpus = 1024;

// Gives 0 when the mask cannot be read, which effectiveCpuCount turns into 1.
unsigned int affinityCpuCount()
{
    cpu_set_t* set = CPU_ALLOC(kAffinityCpus);
    if (set == nullptr)
    {
        return 1;
    }
    // The _S macros and sched_getaffinity take the set's size in bytes, not its number of CPUs.
    const auto size = CPU_ALLOC_SIZE(kAffinityCpus);
    CPU_ZERO_S(size, set);
    unsigned int count = 0;
    if (sched_getaffinity(0, size, set) == 0)
    {
        count = static_cast<unsigned int>(CPU_COUNT_S(size, set));
    }
    CPU_FREE(set);
    return count;
}

// The field may fill its array without a terminator, so the length is bounded by the array's size.
// An empty field counts as unset.
std::string textOr(const char* field, std::size_t size, const char* fallback)
{
    if (field[0] == '\0')
    {
        return fallback;
    }
    return std::string(field, strnlen(field, size));
}

// Zero and negative values count as unset. The test comes before the cast, since -1 cast to
// uint64_t would become a huge limit.
template<typename T>
uint64_t positiveOr(T value, uint64_t fallback)
{
    return value >= 1 ? static_cast<uint64_t>(value) : fallback;
}

// ASCII ranges are spelled out, so the locale has no say. '%', '?' and spaces are among those
// refused.
bool allowedPrefixCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
           || c == '~' || c == '-' || c == '/';
}

// The soft limit the daemon raised at start; 0 when unknown or unlimited.
long long descriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    {
        return 0;
    }
    return static_cast<long long>(limit.rlim_cur);
}
} // namespace

// A cgroup limit of 0 means no limit, and a limit can only lower the count: 8 CPUs with a limit of
// 2 give 2, 2 CPUs with a limit of 4 stay 2. The result is never 0.
unsigned int effectiveCpuCount(unsigned int affinityCpus, unsigned int cgroupLimit)
{
    unsigned int cpus = affinityCpus == 0 ? 1 : affinityCpus;
    if (cgroupLimit != 0 && cgroupLimit < cpus)
    {
        cpus = cgroupLimit;
    }
    return cpus;
}

unsigned int effectiveCpuCount()
{
    return effectiveCpuCount(affinityCpuCount(), kelto::uds_http::Utils::cgroupCpuLimit());
}

HttpServerConfig buildHttpServerConfig(const portald_module_config_t& record)
{
    return buildHttpServerConfig(record, effectiveCpuCount());
}

HttpServerConfig buildHttpServerConfig(const portald_module_config_t& r, unsigned int effectiveCpus)
{
    // This overload can be called with 0 directly; without the guard the thread fallbacks would be
    // 0.
    const uint64_t cpus = effectiveCpus == 0 ? 1 : effectiveCpus;
    HttpServerConfig c;
    c.bindAddress = textOr(r.bind_addr, sizeof(r.bind_addr), "0.0.0.0");
    c.globalPrefix = textOr(r.global_prefix, sizeof(r.global_prefix), "");
    c.certificatePath = textOr(r.certificate, sizeof(r.certificate), KELTO_PORTALD_CERT);
    c.privateKeyPath = textOr(r.key, sizeof(r.key), KELTO_PORTALD_KEY);
    c.caPath = textOr(r.ca, sizeof(r.ca), KELTO_ROOT_CA);
    c.caCertificatePath = textOr(r.ca_certificate, sizeof(r.ca_certificate), KELTO_ROOT_CA);
    c.ciphersuites = textOr(
        r.ciphers, sizeof(r.ciphers), "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256");
    // No fallback here: an empty list stays empty in the result.
    c.groups = std::string(r.groups, strnlen(r.groups, sizeof(r.groups)));

    // The range is checked before narrowing, as 65537 would wrap to port 1 in a uint16_t.
    c.port = r.https_port >= 1 && r.https_port <= 65535 ? static_cast<uint16_t>(r.https_port) : 1517;
    c.ioThreads = positiveOr(r.http_io_threads, cpus);
    c.workerThreads = positiveOr(r.http_worker_threads, 2 * cpus);
    c.maxBodySize = positiveOr(r.max_body_size, 10485760);
    c.readTimeout = positiveOr(r.http_read_timeout, 10);
    // An idle time-out is never shorter than the read time-out: a read time-out of 120 with idle
    // unset gives 120, not 75.
    c.idleTimeout = std::max<uint64_t>(positiveOr(r.http_idle_timeout, 75), c.readTimeout);
    c.writeTimeout = positiveOr(r.http_write_timeout, 10);
    c.requestTimeout = positiveOr(r.http_request_timeout, 30);
    // The library gives up a request after its request time-out and an answer's
    // write after the write time-out: no owed answer outlasts both.
    c.drainTimeout = c.requestTimeout + c.writeTimeout;
    c.maxUrlSize = positiveOr(r.http_max_url_size, 2048);
    c.maxHeaderNameSize = positiveOr(r.http_max_header_name_size, 256);
    c.maxHeaderValueSize = positiveOr(r.http_max_header_value_size, 8192);
    c.maxHeaderCount = positiveOr(r.http_max_header_count, 64);
    c.maxPipelinedRequests = positiveOr(r.http_max_pipelined_requests, 4);
    // Even a single CPU gets two accepts by default.
    c.concurrentAccepts = positiveOr(r.http_concurrent_accepts, std::max<uint64_t>(cpus, 2));
    c.bufferSize = positiveOr(r.http_buffer_size, 8192);
    c.streamChunkSize = positiveOr(r.http_stream_chunk_size, 65536);
    c.maxInflightBytes = positiveOr(r.max_inflight_bytes, 268435456);
    c.maxParallelConnections = positiveOr(r.max_parallel_connections, portald_default_parallel_connections(descriptorLimit()));

    // The separate flag tells a configured 0 from an unset field, so 0 is kept here, unlike in
    // positiveOr. A negative value falls back to 32 even with the flag set.
    if (r.max_handshakes_per_source_set != 0 && r.max_handshakes_per_source >= 0)
    {
        c.maxHandshakesPerSource = static_cast<uint64_t>(r.max_handshakes_per_source);
    }
    else
    {
        c.maxHandshakesPerSource = 32;
    }

    // Only 0 and -1 turn verification off; 1 and any unknown value give Certificate.
    switch (r.verification_mode)
    {
        case 0:
        case -1: c.verificationMode = VerificationMode::None; break;
        case 2: c.verificationMode = VerificationMode::Full; break;
        default: c.verificationMode = VerificationMode::Certificate; break;
    }
    c.dualStack = r.dual_stack;
    return c;
}

std::string normalizeGlobalPrefix(std::string_view prefix)
{
    // Covers the empty prefix and one of slashes alone, such as "///"; it also keeps front() below
    // from reading an empty view.
    if (prefix.find_first_not_of('/') == std::string_view::npos)
    {
        return {};
    }
    std::string result;
    if (prefix.front() != '/')
    {
        result.push_back('/');
    }
    result.append(prefix);
    // Trailing slashes go before the check for "//", so "api/v1//" becomes "/api/v1" and passes.
    while (!result.empty() && result.back() == '/')
    {
        result.pop_back();
    }
    if (!std::all_of(result.begin(), result.end(), allowedPrefixCharacter))
    {
        throw std::invalid_argument("Invalid global endpoint prefix '" + std::string(prefix)
                                    + "': allowed characters are A-Z, a-z, 0-9, '.', '_', '~', '-' and '/'");
    }
    // What is left to refuse is a doubled slash at the start or inside: "//api" gets no extra
    // slash above and fails here, as does "a//b".
    if (result.find("//") != std::string::npos)
    {
        throw std::invalid_argument("Invalid global endpoint prefix '" + std::string(prefix)
                                    + "': it contains an empty path segment ('//')");
    }
    return result;
}

} // namespace portald::http
