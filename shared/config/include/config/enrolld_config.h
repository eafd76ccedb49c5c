// The "auth" reader of enrolld_config.cpp, for the enrollment daemon and portald.
#pragma once
// The "auth" section: the enrollment service and its re-enrollment policy.
#include <cstdint>

typedef struct cJSON cJSON;

// Re-enrollment policy; also handed to the agent add requests.
typedef struct enrolld_force_options_t
{
    uint8_t enabled;
    uint8_t key_mismatch;
    uint8_t disconnected_time_enabled;
    int64_t disconnected_time;
    int64_t after_registration_time;
} enrolld_force_options_t;

typedef struct enrolld_config_t
{
    uint16_t port;
    unsigned short disabled : 3;
    unsigned short use_source_ip : 1;
    unsigned short purge : 1;
    unsigned short use_password : 1;
    unsigned short ssl_verify_host : 1;
    unsigned short remote_enrollment : 1;
    unsigned short legacy_enrollment : 1;
    enrolld_force_options_t force;
    char* ciphers;
    char* ssl_agent_ca;
    char* ssl_manager_cert;
    char* ssl_manager_key;
    // Filled by the enrollment daemon from its internal options and the cluster role.
    int64_t timeout_sec;
    int64_t timeout_usec;
    uint8_t worker_node;
    uint8_t ipv6;
    uint8_t allow_higher_versions;
    uint32_t max_agents;
    int32_t purge_delay;
    int32_t kdb_timeout;
    int32_t manager_task_max_pending_deletes;
    int32_t jwt_max_age;
    int32_t jwt_clock_skew;
    // Legacy port: open connections one address may hold, and the seconds a
    // connection may stay without sending a byte of its request.
    int32_t max_connections_per_source;
    int32_t handshake_timeout;
} enrolld_config_t;

// 0, or -1 for a null record or a refused value (fields read before it keep their values).
int Read_Enrolld_JSON(const cJSON* auth, enrolld_config_t* config);
// Legacy enrollment follows the legacy agent listener unless "auth" says otherwise.
void w_enrolld_json_legacy_enabled(enrolld_config_t* config, const cJSON* auth, const cJSON* remote);
int w_enrolld_validate_ciphers(const char* list);
void w_enrolld_json_string(const cJSON* section, const char* key, char** field);
int w_enrolld_json_time(const cJSON* force, const char* member, int64_t* destination);
// Seconds of a count with an optional unit s, m, h or d; 0, or -1 storing nothing.
int w_parse_time_suffix(const char* text, int64_t* seconds);
