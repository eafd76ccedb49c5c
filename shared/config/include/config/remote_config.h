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
    int32_t port;
    int32_t ipv6;
    char* local_ip;
    uint8_t allow_higher_versions;
    uint8_t legacy_enabled;
    uint8_t ca_delivery;
    int64_t queue_size;
    int32_t rids_closing_time;
    int32_t connection_overtake_time;
    int32_t https_port;
    char* bind_addr;
    char* global_prefix;
    char* certificate;
    char* key;
    char* ca;
    char* ca_certificate;
    char* ciphers;
    char* groups;
    int32_t verification_mode; // -1 unset, 0 none, 1 certificate, 2 full
    int64_t max_body_size;
    int32_t dual_stack;
    int32_t enroll_rate_limit;
    int32_t cacerts_rate_limit;
    int64_t agents_disconnection_time;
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
