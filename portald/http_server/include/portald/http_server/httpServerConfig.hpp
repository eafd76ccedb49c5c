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
    std::string bindAddress {"127.0.0.1"}; // an IPv4 or IPv6 address; the record's empty text gives 0.0.0.0
    uint16_t port {1517}; // 1517 when the record's is outside 1..65535
    std::string globalPrefix {}; // "" or "/a/b" (normalizeGlobalPrefix), before every route's path
    std::string certificatePath {}; // the listener's certificate chain (PEM)
    std::string privateKeyPath {}; // its private key (PEM)
    std::string caPath {}; // the CA that checks agents' certificates
    std::string caCertificatePath {}; // the CA bundle handed to agents
    std::string caRecordPath {KELTO_RUN_DIR "/portald-ca-bundle/record.json"}; // the bundle's publication record
    std::string ciphersuites {}; // TLS 1.3 suites, colon-separated
    std::string groups {}; // TLS key-exchange groups; empty: the library's
    VerificationMode verificationMode {VerificationMode::None}; // what a client certificate must prove
    uint32_t dualStack {0}; // 1: an IPv6 bindAddress also takes IPv4
    uint64_t ioThreads {2}; // threads that read and write connections; the record's 0: one per CPU
    uint64_t workerThreads {4}; // threads that run the handlers; the record's 0: two per CPU
    uint64_t maxBodySize {10485760}; // bytes of any request's body
    uint64_t readTimeout {10}; // s; it bounds the TLS handshake too
    // How long a kept-alive connection may wait for its next request; never
    // below readTimeout, which bounds a request once its first byte is in.
    uint64_t idleTimeout {75};
    uint64_t writeTimeout {10}; // s an answer's write may take
    uint64_t requestTimeout {30}; // s a handler may take to answer
    // How long stopAccepting lets the answers owed to requests already handed to a
    // handler be written, while it takes no new connection or request (0: it does not).
    uint64_t drainTimeout {0};
    uint64_t maxUrlSize {2048}; // bytes
    uint64_t maxHeaderNameSize {256}; // bytes
    uint64_t maxHeaderValueSize {8192}; // bytes
    uint64_t maxHeaderCount {64}; // header fields of one request
    uint64_t maxPipelinedRequests {4}; // requests of one connection read ahead of their answers
    uint64_t concurrentAccepts {2}; // accepts under way at once; the record's 0: one per CPU, at least 2
    uint64_t bufferSize {8192}; // bytes of a connection's read buffer
    uint64_t streamChunkSize {65536}; // bytes of one chunk of a streamed answer
    uint64_t maxInflightBytes {268435456}; // bytes all requests in flight may hold together (the in-flight budget)
    uint64_t maxParallelConnections {256}; // connections at once; the record's 0: from the open-file limit
    // 0: no cap.
    uint64_t maxHandshakesPerSource {32};
    uint64_t certificateCheckInterval {86400}; // s between two checks of the listener's certificate
    uint64_t caRefreshInterval {60}; // s between two reads of the CA bundle for changes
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
