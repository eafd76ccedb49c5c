// The "remote" reader of remote_config.cpp, for portald and the module host.
#pragma once
// The "remote" section: the legacy agent listener, the HTTPS agent listener and
// the agent version policy.
#include <cstddef>
#include <cstdint>

typedef struct cJSON cJSON;

enum
{
    REMOTE_TCP = 1,
    REMOTE_UDP = 2,
};

typedef struct remote_config_t
{
    int32_t protocol; // REMOTE_TCP | REMOTE_UDP
    int32_t port; // legacy listener's port; 1514 when enabled and unset, 0 when disabled
    int32_t ipv6; // 1: the legacy listener listens on IPv6
    char* local_ip; // owned; the legacy listener's address ("0.0.0.0" by default); null when disabled
    uint8_t allow_higher_versions; // remote.agents: 1 accepts agents newer than the manager
    uint8_t legacy_enabled; // 1: the legacy listener runs (remote.legacy.enabled)
    uint8_t ca_delivery; // 1: a legacy agent's upgrade task also sends it the manager's CA
    int64_t queue_size; // slots of portald's input queue, at least 1
    int32_t rids_closing_time; // s an agent's counter file stays open after its last store
    int32_t connection_overtake_time; // s, 0 to 3600: an agent this silent is taken over by a new connection; 0: never
    int32_t https_port; // the HTTPS listener's port
    char* bind_addr; // owned or null; the HTTPS listener's address, at most 255 bytes
    char* global_prefix; // owned or null; put before every HTTPS route's path
    char* certificate; // owned or null; the listener's certificate file, at most 511 bytes
    char* key; // owned or null; its private key file
    char* ca; // owned or null; the CA that checks agents' certificates (sets verification_mode 1 when unset)
    char* ca_certificate; // owned or null; the CA bundle handed to agents
    char* ciphers; // owned or null; TLS 1.3 suites, checked
    char* groups; // owned or null; TLS key-exchange groups
    int32_t verification_mode; // -1 unset, 0 none, 1 certificate, 2 full
    int64_t max_body_size; // bytes of an HTTPS request body, at least 1
    int32_t dual_stack; // 1: an IPv6 bind_addr also takes IPv4
    int32_t enroll_rate_limit; // enrollments a second, 0 to 100000; -1: unset
    int32_t cacerts_rate_limit; // CA-bundle requests a second, 0 to 100000; -1: unset
    int64_t agents_disconnection_time; // s without a keep-alive before an agent counts as disconnected (global section)
} remote_config_t;

// 0, or -1 for a null record or a refused value (fields read before it keep their values).
int Read_Remote_JSON(const cJSON* remote, remote_config_t* config);
// 1 stored, 0 nothing to store, -1 refused.
int w_portald_json_https_string(const cJSON* https, const char* member, size_t max_length,
                                int (*check)(const char*), char** field);
int w_portald_validate_tls13_ciphers(const char* list);
int w_portald_validate_global_prefix(const char* prefix);
int w_portald_json_valid_ip(const char* address);
int w_portald_json_rate_limit(const cJSON* https, const char* member, int32_t* field);
