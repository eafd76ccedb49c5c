// HttpServerConfig and its reader in httpServerConfig.cpp, built by the module facade.
#pragma once
// The HTTPS listener's settings and how they are read from the module
// configuration; the server, the TLS context and the downstream config use them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <kelto_paths/kelto_paths.h>

#include "portald/module_config/portald_module_config.h"

namespace portald::http
{

class CaCertificateSource;
class CaRecordEventMailbox;

enum class VerificationMode : int32_t
{
    None = 0,
    Certificate = 1,
    Full = 2,
};

// The public HTTPS listener's settings; every start copies it.
struct HttpServerConfig
{
    std::string bindAddress {"127.0.0.1"};
    uint16_t port {1517};
    std::string globalPrefix {};
    std::string certificatePath {};
    std::string privateKeyPath {};
    std::string caPath {};
    std::string caCertificatePath {};
    std::string caRecordPath {KELTO_RUN_DIR "/portald-ca-bundle/record.json"};
    std::string ciphersuites {};
    std::string groups {};
    VerificationMode verificationMode {VerificationMode::None};
    uint32_t dualStack {0};
    uint64_t ioThreads {2};
    uint64_t workerThreads {4};
    uint64_t maxBodySize {10485760};
    uint64_t readTimeout {10};
    // How long a kept-alive connection may wait for its next request; never
    // below readTimeout, which bounds a request once its first byte is in.
    uint64_t idleTimeout {75};
    uint64_t writeTimeout {10};
    uint64_t requestTimeout {30};
    // How long stopAccepting lets the answers owed to requests already handed to a
    // handler be written, while it takes no new connection or request (0: it does not).
    uint64_t drainTimeout {0};
    uint64_t maxUrlSize {2048};
    uint64_t maxHeaderNameSize {256};
    uint64_t maxHeaderValueSize {8192};
    uint64_t maxHeaderCount {64};
    uint64_t maxPipelinedRequests {4};
    uint64_t concurrentAccepts {2};
    uint64_t bufferSize {8192};
    uint64_t streamChunkSize {65536};
    uint64_t maxInflightBytes {268435456};
    uint64_t maxParallelConnections {256};
    // 0: no cap.
    uint64_t maxHandshakesPerSource {32};
    uint64_t certificateCheckInterval {86400};
    uint64_t caRefreshInterval {60};
    // Called once by each start so that the owner can keep the CA state.
    std::function<void(std::shared_ptr<CaCertificateSource>, std::shared_ptr<CaRecordEventMailbox>)> caStateHook {};
};

// CPUs of the affinity mask (1 when it cannot be read), lowered to a smaller
// cgroup limit (0: none).
unsigned int effectiveCpuCount(unsigned int affinityCpus, unsigned int cgroupLimit);
unsigned int effectiveCpuCount();

// Never fails: unset or out-of-range fields take their fallbacks.
HttpServerConfig buildHttpServerConfig(const portald_module_config_t& record);
HttpServerConfig buildHttpServerConfig(const portald_module_config_t& record, unsigned int effectiveCpus);

// "" for no prefix, else "/a/b" without trailing slashes; throws
// std::invalid_argument for a character outside the allowed set or "//".
std::string normalizeGlobalPrefix(std::string_view prefix);

} // namespace portald::http
