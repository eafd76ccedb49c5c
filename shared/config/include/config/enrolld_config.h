// The "auth" reader of enrolld_config.cpp, for the enrollment daemon and portald.
#pragma once
// The "auth" section: the enrollment service and its re-enrollment policy.
#include <cstdint>

typedef struct cJSON cJSON;

// Re-enrollment policy: when an enrollment may take over the name or address of an existing
// agent (which is then removed); also handed to the agent add requests. Defaults as Read_Enrolld_JSON sets them.
typedef struct enrolld_force_options_t
{
    uint8_t enabled; // force.enabled, default 1; 0: an existing agent is never replaced
    uint8_t key_mismatch; // default 1: an agent that presents the holder's own key hash is refused
    uint8_t disconnected_time_enabled; // default 1: the holder must have been disconnected disconnected_time s
    int64_t disconnected_time; // s, default 3600
    int64_t after_registration_time; // s since the holder's registration, default 3600; 0: no such wait
} enrolld_force_options_t;

// One per process. The "auth" section (Read_Enrolld_JSON) fills the members up to ssl_manager_key, ipv6 and
// allow_higher_versions; the enrollment daemon the rest. portald reads disabled, remote_enrollment, use_source_ip,
// use_password and allow_higher_versions of a zeroed record. Texts are owned; flags are 0 or 1.
typedef struct enrolld_config_t
{
    uint16_t port; // the legacy TLS enrollment port, default 1515 (0 refused); -p
    unsigned short disabled : 3; // non-zero: agents cannot enroll over the network; kept by the reader, -f clears it
    unsigned short use_source_ip : 1; // default 0; 1: an agent's address is the peer's, not the one it asks for
    unsigned short purge : 1; // default 0; 1: a removed agent's key line goes, 0: it stays marked removed
    unsigned short use_password : 1; // default 1: enrolld.pass is required (with remote_enrollment); -P
    unsigned short ssl_verify_host : 1; // default 0; 1: with a CA, an agent's certificate must match its address; -s
    unsigned short remote_enrollment : 1; // default 1; 0: neither the legacy port nor HTTPS enrolls agents
    unsigned short legacy_enrollment : 1; // 1: the legacy port runs too; unset in "auth": remote.legacy.enabled
    enrolld_force_options_t force; // "force": the re-enrollment policy above
    char* ciphers; // TLS 1.3 suites, checked; -c
    char* ssl_agent_ca; // the CA that checks agents' certificates, or null (none); -v
    char* ssl_manager_cert; // the listener's certificate, default /etc/kelto-manager/certs/portald.pem; -x
    char* ssl_manager_key; // its private key, default /etc/kelto-manager/certs/portald-key.pem; -k
    // Filled by the enrollment daemon from its internal options and the cluster role.
    int64_t timeout_sec; // auth.timeout_seconds, 0..2^31-1, default 1: the network timeout's seconds
    int64_t timeout_usec; // auth.timeout_microseconds, 0..999999, default 0; both 0: no network timeout
    uint8_t worker_node; // 1 on a cluster's worker node, which forwards enrollments to the master
    uint8_t ipv6; // "auth" "ipv6", default 0; 1: the legacy port listens on IPv6
    uint8_t allow_higher_versions; // "auth" "agents" "allow_higher_versions", default 0; 1: newer agents may enroll
    uint32_t max_agents; // enrolld.max_agents, 0..2^31-1, default 0 (no limit): agents client.keys may hold
    int32_t purge_delay; // enrolld.purge_delay, s before a removed agent's indexer data is deleted, 0..3600, 120
    int32_t kdb_timeout; // enrolld.kdb_timeout, s of each database and job-registry request, 1..300, 10
    int32_t manager_task_max_pending_deletes; // kelto_modules option: deletions pending at most, 20000; 0: no check
    int32_t jwt_max_age; // portald.jwt_max_age, s a re-enrollment bearer token stays good, 1..43200, 60
    int32_t jwt_clock_skew; // portald.jwt_clock_skew, s a token's times may be off, 0..43200, 30
    // Legacy port: open connections one address may hold, and the seconds a
    // connection may stay without sending a byte of its request.
    int32_t max_connections_per_source; // auth.max_connections_per_source, 1..999, default 32
    int32_t handshake_timeout; // auth.handshake_timeout, s, 1..30, default 10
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
