// The module record shared by portald and the module library; both compile this header.
#pragma once

/* The record the agent-communication daemon fills and hands to its module
 * library by pointer. Both sides compile this one declaration, so offsets,
 * widths and padding are fixed here and checked below. Numbers of 0 (or below
 * 1, or negative, as each reader says) mean "not configured"; texts are
 * NUL-terminated within their arrays. portald fills it in module_record.cpp:
 * a member named after a "portald" internal option comes from it, with the
 * bounds and default of its row there; "remote.https.*" and "auth section" name
 * the other sources. "s" is seconds, "ms" milliseconds. */

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
#include <type_traits>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct portald_module_config_t
{
    int32_t https_port; // remote.https.port; outside 1..65535 the module listens on 1517
    bool cluster_worker; // true on a cluster's worker node
    char cluster_name[256]; // the cluster's name; "undefined" when it has none
    char certificate[512]; // remote.https.certificate, the listener's certificate file; empty: certs/portald.pem
    char key[512]; // remote.https.key, its private key; empty: certs/portald-key.pem
    uint8_t reserved_1285[3]; // padding, zero
    int32_t http_io_threads; // portald.http_io_threads; 0: one per CPU
    int32_t http_worker_threads; // portald.http_worker_threads; 0: two per CPU
    int64_t max_body_size; // remote.https.max_body_size, bytes of a request body; below 1: 10 MiB
    int32_t http_read_timeout; // s a request may take to arrive once its first byte is in
    int32_t http_write_timeout; // s an answer's write may take
    int32_t http_request_timeout; // s a handler may take to answer
    int32_t http_max_url_size; // bytes of a request's URL
    int32_t http_max_header_name_size; // bytes of one header name
    int32_t http_max_header_value_size; // bytes of one header value
    int32_t http_max_header_count; // header fields of one request
    int32_t http_max_pipelined_requests; // requests of one connection read ahead of their answers
    int32_t http_concurrent_accepts; // accepts under way at once; 0: one per CPU, at least 2
    int32_t http_buffer_size; // bytes of a connection's read buffer
    int32_t http_stream_chunk_size; // bytes of one chunk of a streamed answer
    bool http_content_encoding_enabled; // true: bodies may come zstd-encoded (Content-Encoding)
    uint8_t reserved_1349[3]; // padding, zero
    int64_t max_inflight_bytes; // bytes all requests in flight may hold together (the in-flight budget)
    int32_t max_parallel_connections; // connections at once; 0: from the open-file limit (below)
    int32_t max_handshakes_per_source; // TLS handshakes at once from one address; 0: no cap
    int32_t max_handshakes_per_source_set; // 1: max_handshakes_per_source was set; 0: the module takes 32
    int32_t max_deferred_requests; // deferred-work slots; past them a forwarded request is shed with 503
    int32_t max_requests_per_agent; // requests one agent may have open at once
    uint8_t reserved_1380[4]; // padding, zero
    int64_t max_inflight_bytes_per_agent; // one agent's bytes in flight; 0: half the budget, at least one decoded body
    int32_t downstream_connect_timeout; // s to connect to a downstream socket
    int32_t downstream_write_timeout; // s to write a forwarded request
    int32_t downstream_response_timeout; // s to wait for a downstream answer
    int32_t downstream_stateful_response_timeout; // the same for POST /stateful
    int32_t downstream_stateful_retry_after; // s the agent is told to wait (Retry-After) when /stateful is busy
    int32_t downstream_io_threads; // 0: one per CPU
    int32_t downstream_post_process_threads; // 0: one per CPU
    uint8_t reserved_1420[4]; // padding, zero
    int64_t downstream_max_response_body_size; // bytes of a downstream answer's body
    int32_t jwt_max_age; // s a bearer token stays good after it was issued
    int32_t jwt_clock_skew; // s a token's times may be off the manager's clock
    int32_t jwt_clock_skew_set; // 1: jwt_clock_skew was set (0 is a skew then); 0: the module's default
    uint8_t reserved_1444[4]; // padding, zero
    int64_t auth_max_body_size; // bytes of an authenticated route's body as sent
    int64_t auth_max_decoded_body_size; // bytes of that body once decoded; never below auth_max_body_size
    int32_t keyupdate_interval; // portald.keyupdate_interval, s between the module's looks at client.keys; 0: 10
    char bind_addr[256]; // remote.https.bind_addr; empty: 0.0.0.0
    char global_prefix[256]; // remote.https.global_prefix, put before every route's path; empty: none
    char ca[512]; // remote.https.ca, the CA that checks agents' certificates; empty: certs/root-ca.pem
    char ca_certificate[512]; // remote.https.ca_certificate, the bundle handed to agents; empty: certs/root-ca.pem
    char ciphers[256]; // remote.https.ciphers, TLS 1.3 suites; empty: the module's list
    char groups[256]; // remote.https.groups, TLS key-exchange groups; empty: the library's
    int32_t verification_mode; // -1 unset or 0: none, 1: certificate, 2: full (certificate and peer)
    uint32_t dual_stack; // 1: an IPv6 bind address also takes IPv4
    int32_t rate_limits_set; // 1: the two rate limits below were read; 0: the module's defaults
    int32_t enroll_rate_limit; // remote.https.enroll_rate_limit, enrollments a second (burst twice); below 0: 100
    int32_t cacerts_rate_limit; // remote.https.cacerts_rate_limit, CA-bundle requests a second; below 0: 50
    char manager_version[64]; // the manager's version, as "v5.0.0"
    bool allow_higher_versions; // true: agents newer than the manager are accepted
    char agent_limits[4096]; // the agents' limits as one JSON object ("fim", "syscollector", "sca"); "{}" when none
    uint8_t reserved_7697[3]; // padding, zero
    int32_t control_groups_refresh_interval; // s an agent's groups stay current (control::Config)
    int32_t control_kdb_request_connections; // kdb.sock connections of the control plane
    int32_t control_kdb_roundtrip_deadline; // ms a database request may take from queueing to answer
    int32_t control_kdb_max_queue_size; // database requests waiting at once
    int32_t control_tm_concurrency; // job-registry client threads
    int32_t control_tm_deadline; // ms for a task fetch's write and for its answer
    int32_t control_tm_max_queue_size; // task fetches waiting at once
    int32_t control_keepalive_throttle; // s at least between one agent's keep-alive writes
    int32_t vd_scan_read_timeout; // s to read the vulnerability scanner's answer
    int32_t vd_scan_write_timeout; // s to write a request to it
    bool https_enrollment_enabled; // auth section: enrollment on the HTTPS port is on
    bool enroll_use_password; // auth section: true: enrolld.pass is required; false: open enrollment, warned about
    bool enroll_use_source_ip; // auth section: an agent's address is the peer's
    bool enroll_allow_higher_versions; // auth section: agents newer than the manager may enroll
    int32_t enroll_password_refresh_interval; // s between looks at enrolld.pass and the token store
    int32_t enrolld_connect_timeout; // s to connect to auth.sock
    int32_t enrolld_response_timeout; // s to wait for enrolld's answer; 0: 5 s, 15 s on a worker node
    int32_t enrolld_max_queue_size; // auth.sock requests waiting for an enrolld-client thread
    int32_t enrolld_worker_threads; // enrolld-client threads, one request each
    int32_t http_idle_timeout; // s a kept-alive connection waits for its next request; at least http_read_timeout
} portald_module_config_t;

/* The HTTPS listener's connection cap when "portald.max_parallel_connections"
 * is not set, from the daemon's descriptor limit: three quarters of it less
 * 128 (one descriptor per kept-alive agent; the rest stays with the legacy
 * listener, the downstream sockets and the daemon's files), at most 65536.
 * A low limit gives a quarter of it, at most 256, and at least 1: the agents'
 * port never takes the descriptors the daemon needs for its own sockets. A
 * limit below 1 (unknown) gives 256. */
static inline int32_t portald_default_parallel_connections(long long descriptorLimit)
{
    if (descriptorLimit < 1)
    {
        return 256;
    }
    const long long derived = descriptorLimit / 4 * 3 - 128;
    const long long low = descriptorLimit / 4 < 256 ? descriptorLimit / 4 : 256;
    if (derived < low)
    {
        return low < 1 ? 1 : (int32_t)low;
    }
    return derived > 65536 ? 65536 : (int32_t)derived;
}

/* Copies the caller's record into the module's own storage; a null pointer
 * gives a record of all zeros. Both exports call it before anything else. */
static inline void portald_module_config_copy(const portald_module_config_t* from, portald_module_config_t* to)
{
    if (from == NULL)
    {
        memset(to, 0, sizeof(*to));
        return;
    }
    memcpy(to, from, sizeof(*to));
}

#ifdef __cplusplus
}
#endif

#define PORTALD_CONFIG_AT(field, offset) \
    static_assert(offsetof(portald_module_config_t, field) == (offset), "portald_module_config_t." #field " moved")

static_assert(sizeof(portald_module_config_t) == 7768, "portald_module_config_t must stay 7,768 bytes");
static_assert(sizeof(bool) == 1, "bool fields are one byte");
#ifdef __cplusplus
static_assert(std::is_standard_layout_v<portald_module_config_t> && std::is_trivially_copyable_v<portald_module_config_t>,
              "portald_module_config_t crosses a library boundary by its bytes");
#endif
PORTALD_CONFIG_AT(https_port, 0);
PORTALD_CONFIG_AT(cluster_worker, 4);
PORTALD_CONFIG_AT(cluster_name, 5);
PORTALD_CONFIG_AT(certificate, 261);
PORTALD_CONFIG_AT(key, 773);
PORTALD_CONFIG_AT(http_io_threads, 1288);
PORTALD_CONFIG_AT(http_worker_threads, 1292);
PORTALD_CONFIG_AT(max_body_size, 1296);
PORTALD_CONFIG_AT(http_read_timeout, 1304);
PORTALD_CONFIG_AT(http_write_timeout, 1308);
PORTALD_CONFIG_AT(http_request_timeout, 1312);
PORTALD_CONFIG_AT(http_max_url_size, 1316);
PORTALD_CONFIG_AT(http_max_header_name_size, 1320);
PORTALD_CONFIG_AT(http_max_header_value_size, 1324);
PORTALD_CONFIG_AT(http_max_header_count, 1328);
PORTALD_CONFIG_AT(http_max_pipelined_requests, 1332);
PORTALD_CONFIG_AT(http_concurrent_accepts, 1336);
PORTALD_CONFIG_AT(http_buffer_size, 1340);
PORTALD_CONFIG_AT(http_stream_chunk_size, 1344);
PORTALD_CONFIG_AT(http_content_encoding_enabled, 1348);
PORTALD_CONFIG_AT(max_inflight_bytes, 1352);
PORTALD_CONFIG_AT(max_parallel_connections, 1360);
PORTALD_CONFIG_AT(max_handshakes_per_source, 1364);
PORTALD_CONFIG_AT(max_handshakes_per_source_set, 1368);
PORTALD_CONFIG_AT(max_deferred_requests, 1372);
PORTALD_CONFIG_AT(max_requests_per_agent, 1376);
PORTALD_CONFIG_AT(max_inflight_bytes_per_agent, 1384);
PORTALD_CONFIG_AT(downstream_connect_timeout, 1392);
PORTALD_CONFIG_AT(downstream_write_timeout, 1396);
PORTALD_CONFIG_AT(downstream_response_timeout, 1400);
PORTALD_CONFIG_AT(downstream_stateful_response_timeout, 1404);
PORTALD_CONFIG_AT(downstream_stateful_retry_after, 1408);
PORTALD_CONFIG_AT(downstream_io_threads, 1412);
PORTALD_CONFIG_AT(downstream_post_process_threads, 1416);
PORTALD_CONFIG_AT(downstream_max_response_body_size, 1424);
PORTALD_CONFIG_AT(jwt_max_age, 1432);
PORTALD_CONFIG_AT(jwt_clock_skew, 1436);
PORTALD_CONFIG_AT(jwt_clock_skew_set, 1440);
PORTALD_CONFIG_AT(auth_max_body_size, 1448);
PORTALD_CONFIG_AT(auth_max_decoded_body_size, 1456);
PORTALD_CONFIG_AT(keyupdate_interval, 1464);
PORTALD_CONFIG_AT(bind_addr, 1468);
PORTALD_CONFIG_AT(global_prefix, 1724);
PORTALD_CONFIG_AT(ca, 1980);
PORTALD_CONFIG_AT(ca_certificate, 2492);
PORTALD_CONFIG_AT(ciphers, 3004);
PORTALD_CONFIG_AT(groups, 3260);
PORTALD_CONFIG_AT(verification_mode, 3516);
PORTALD_CONFIG_AT(dual_stack, 3520);
PORTALD_CONFIG_AT(rate_limits_set, 3524);
PORTALD_CONFIG_AT(enroll_rate_limit, 3528);
PORTALD_CONFIG_AT(cacerts_rate_limit, 3532);
PORTALD_CONFIG_AT(manager_version, 3536);
PORTALD_CONFIG_AT(allow_higher_versions, 3600);
PORTALD_CONFIG_AT(agent_limits, 3601);
PORTALD_CONFIG_AT(control_groups_refresh_interval, 7700);
PORTALD_CONFIG_AT(control_kdb_request_connections, 7704);
PORTALD_CONFIG_AT(control_kdb_roundtrip_deadline, 7708);
PORTALD_CONFIG_AT(control_kdb_max_queue_size, 7712);
PORTALD_CONFIG_AT(control_tm_concurrency, 7716);
PORTALD_CONFIG_AT(control_tm_deadline, 7720);
PORTALD_CONFIG_AT(control_tm_max_queue_size, 7724);
PORTALD_CONFIG_AT(control_keepalive_throttle, 7728);
PORTALD_CONFIG_AT(vd_scan_read_timeout, 7732);
PORTALD_CONFIG_AT(vd_scan_write_timeout, 7736);
PORTALD_CONFIG_AT(https_enrollment_enabled, 7740);
PORTALD_CONFIG_AT(enroll_use_password, 7741);
PORTALD_CONFIG_AT(enroll_use_source_ip, 7742);
PORTALD_CONFIG_AT(enroll_allow_higher_versions, 7743);
PORTALD_CONFIG_AT(enroll_password_refresh_interval, 7744);
PORTALD_CONFIG_AT(enrolld_connect_timeout, 7748);
PORTALD_CONFIG_AT(enrolld_response_timeout, 7752);
PORTALD_CONFIG_AT(enrolld_max_queue_size, 7756);
PORTALD_CONFIG_AT(enrolld_worker_threads, 7760);
PORTALD_CONFIG_AT(http_idle_timeout, 7764);

#undef PORTALD_CONFIG_AT
