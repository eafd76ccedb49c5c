// The inventory sync module's C entry: the start record the host fills and its callbacks.
#pragma once

/* The start record the module host fills and hands to holdings_sync_start: 120 pointer-sized
 * slots, zero-filled by the host. A field of 0 (or below) asks the module for its own default.
 * Both texts are NUL-terminated within their field; the module reads them bounded anyway.
 * Each number is the internal option kelto_modules.holdings_sync_<field> unless its line says the host
 * sets it: "a..b" is the option's range (the host ends outside it), "absent d" what the host writes when
 * the option is missing (else 0), "0: x" what the module takes for 0. "s" is seconds. */

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct cJSON;

typedef struct holdings_sync_config_t
{
    char cluster_name[256]; // set by the host: the cluster's name, "undefined" when it has none
    char socket_path[512]; // the server's socket; the host leaves it empty: queue/sockets/inventory-sync-http.sock
    int32_t socket_mode; // the socket's file mode; the host leaves it 0: 0660
    int32_t io_threads; // server I/O threads, 0..128; 0: one per usable CPU
    int32_t concurrent_accepts; // accepts kept pending, 0..64; 0: 2
    int32_t buffer_size; // bytes of a connection's read buffer, 0..1048576; 0: 8192
    int32_t max_body_size; // bytes of a request body, 0..536870912; 0: from the in-flight budget
    int32_t max_url_size; // bytes of a request target, 0..65536; 0: 2048
    int32_t max_header_name_size; // bytes of one header name, 0..65536; 0: 256
    int32_t max_header_value_size; // bytes of one header value, 0..1048576; 0: 8192
    int32_t max_header_count; // header fields of one request; the host leaves it 0: 32
    int32_t header_timeout; // s to read a request's head, 0..3600; 0: 10
    int32_t body_timeout; // s to read its body, 0..3600; 0: 30
    int32_t response_timeout; // s a handler may take to answer, 0..3600; 0: 300
    int32_t write_timeout; // s to write an answer, 0..3600; 0: 10
    int32_t drain_timeout; // s the stop lets open requests finish, 0..10; 0: 2
    int64_t max_inflight_bytes; // bytes requests in flight may hold; 0: 256 MiB, -1: none (option set to 0)
    int32_t max_parallel_connections; // connections at once, 0..65536; 0: 1024
    int32_t sync_workers; // sync pipeline workers, 0..64; 0: half the usable CPUs
    int64_t sync_queue_bytes; // bytes the sync pipeline's queue holds, 1 MiB..1 GiB, absent 64 MiB
    int32_t vd_feed_retry_after_seconds; // Retry-After s while the scanner's feed is not ready, 10..1800, absent 10
    int32_t vd_workers; // scan lane workers, 0..64; 0: half the usable CPUs
    int32_t vd_scan_queue_slots; // scans the scan lane may queue, 0..256; 0: twice its connectors
    int32_t max_sessions_per_agent; // open /stateful sessions of one agent (more: 503), 1..1024, absent 2
    int32_t indexer_sync_max_bulk_size; // bytes of one pipeline bulk, 4096..104857600, absent 10 MiB
    int32_t indexer_sync_flush_interval_seconds; // no effect (the workers own every flush); a warning when not 20
    int32_t indexer_sync_max_retry_delay_seconds; // sync connector: longest s between retries, 1..3600, absent 15
    int32_t indexer_async_bulk_max_bytes; // async connector: bytes of one bulk, 4096..104857600, absent 4 MiB
    int32_t indexer_async_flush_interval_seconds; // async connector: s between flushes, 1..3600, absent 20
    int32_t indexer_async_max_retry_delay_seconds; // async connector: longest s between retries, 1..3600, absent 15
    int32_t indexer_async_logger_queue_size; // async connector: logger queue slots, 1..65536, absent 8
    int32_t indexer_async_logger_threads; // async connector: logger threads, 1..64, absent 1
    int64_t indexer_async_max_queue_bytes; // async connector: bytes it may queue, 0..2^31-1, absent 64 MiB
    int32_t session_query_batch_size; // documents per page of a session's indexer searches, 100..10000; 0: 1000
    struct cJSON* indexer_config; // set by the host: a copy of its indexer section, which it deletes after the call
    int32_t reserved_control_connections; // connections kept for control routes, 0..256; 0: 64
    int32_t control_max_body_bytes; // bytes of a control route's body, 0..1048576; 0: 65536
    int32_t control_max_sessions; // control requests at once, 0..1024; 0: 256
    int32_t indexer_sync_request_timeout_seconds; // sync connector: s of one request, 1..3600, absent 60
    int32_t indexer_async_request_timeout_seconds; // async connector: s of one request, 1..3600, absent 60
    int32_t indexer_monitoring_interval_seconds; // s between probes of the indexer hosts, 1..3600, absent 10
    int32_t indexer_sync_max_retry_attempts; // sync connector: retries of a bulk, 0..1000 (0: no bound), absent 5
    // s of those retries, 0..3600 (0: no bound), absent 15; also the Retry-After of a 503 on indexer contention
    int32_t indexer_sync_max_retry_duration_seconds;
    int32_t indexer_sync_connector_max_bulk_size; // sync connector's own bulk bytes, 4096..104857600, absent 10 MiB
    bool vd_configured_enabled; // set by the host: the vulnerability scanner is configured and on
} holdings_sync_config_t;

/* The host's module log callback: level, tag, file, line, function, format, arguments. */
typedef void (*holdings_sync_log_callback_t)(
    int level, const char* tag, const char* file, int line, const char* func, const char* fmt, va_list args);

/* 0 when started or already running, 1 on failure. A null record stands for an all-zero one. */
int holdings_sync_start(holdings_sync_log_callback_t callback, const holdings_sync_config_t* config);
/* Returns once the module's worker has ended; never fails. */
void holdings_sync_stop(void);

#ifdef __cplusplus
}

#include <cstddef>

static_assert(sizeof(void*) == 8, "the record is laid down for 64-bit hosts");
static_assert(sizeof(holdings_sync_config_t) == 960, "120 pointer-sized slots");
static_assert(offsetof(holdings_sync_config_t, cluster_name) == 0);
static_assert(offsetof(holdings_sync_config_t, socket_path) == 256);
static_assert(offsetof(holdings_sync_config_t, socket_mode) == 768);
static_assert(offsetof(holdings_sync_config_t, io_threads) == 772);
static_assert(offsetof(holdings_sync_config_t, concurrent_accepts) == 776);
static_assert(offsetof(holdings_sync_config_t, buffer_size) == 780);
static_assert(offsetof(holdings_sync_config_t, max_body_size) == 784);
static_assert(offsetof(holdings_sync_config_t, max_url_size) == 788);
static_assert(offsetof(holdings_sync_config_t, max_header_name_size) == 792);
static_assert(offsetof(holdings_sync_config_t, max_header_value_size) == 796);
static_assert(offsetof(holdings_sync_config_t, max_header_count) == 800);
static_assert(offsetof(holdings_sync_config_t, header_timeout) == 804);
static_assert(offsetof(holdings_sync_config_t, body_timeout) == 808);
static_assert(offsetof(holdings_sync_config_t, response_timeout) == 812);
static_assert(offsetof(holdings_sync_config_t, write_timeout) == 816);
static_assert(offsetof(holdings_sync_config_t, drain_timeout) == 820);
static_assert(offsetof(holdings_sync_config_t, max_inflight_bytes) == 824);
static_assert(offsetof(holdings_sync_config_t, max_parallel_connections) == 832);
static_assert(offsetof(holdings_sync_config_t, sync_workers) == 836);
static_assert(offsetof(holdings_sync_config_t, sync_queue_bytes) == 840);
static_assert(offsetof(holdings_sync_config_t, vd_feed_retry_after_seconds) == 848);
static_assert(offsetof(holdings_sync_config_t, vd_workers) == 852);
static_assert(offsetof(holdings_sync_config_t, vd_scan_queue_slots) == 856);
static_assert(offsetof(holdings_sync_config_t, max_sessions_per_agent) == 860);
static_assert(offsetof(holdings_sync_config_t, indexer_sync_max_bulk_size) == 864);
static_assert(offsetof(holdings_sync_config_t, indexer_sync_flush_interval_seconds) == 868);
static_assert(offsetof(holdings_sync_config_t, indexer_sync_max_retry_delay_seconds) == 872);
static_assert(offsetof(holdings_sync_config_t, indexer_async_bulk_max_bytes) == 876);
static_assert(offsetof(holdings_sync_config_t, indexer_async_flush_interval_seconds) == 880);
static_assert(offsetof(holdings_sync_config_t, indexer_async_max_retry_delay_seconds) == 884);
static_assert(offsetof(holdings_sync_config_t, indexer_async_logger_queue_size) == 888);
static_assert(offsetof(holdings_sync_config_t, indexer_async_logger_threads) == 892);
static_assert(offsetof(holdings_sync_config_t, indexer_async_max_queue_bytes) == 896);
static_assert(offsetof(holdings_sync_config_t, session_query_batch_size) == 904);
static_assert(offsetof(holdings_sync_config_t, indexer_config) == 912);
static_assert(offsetof(holdings_sync_config_t, reserved_control_connections) == 920);
static_assert(offsetof(holdings_sync_config_t, control_max_body_bytes) == 924);
static_assert(offsetof(holdings_sync_config_t, control_max_sessions) == 928);
static_assert(offsetof(holdings_sync_config_t, indexer_sync_request_timeout_seconds) == 932);
static_assert(offsetof(holdings_sync_config_t, indexer_async_request_timeout_seconds) == 936);
static_assert(offsetof(holdings_sync_config_t, indexer_monitoring_interval_seconds) == 940);
static_assert(offsetof(holdings_sync_config_t, indexer_sync_max_retry_attempts) == 944);
static_assert(offsetof(holdings_sync_config_t, indexer_sync_max_retry_duration_seconds) == 948);
static_assert(offsetof(holdings_sync_config_t, indexer_sync_connector_max_bulk_size) == 952);
static_assert(offsetof(holdings_sync_config_t, vd_configured_enabled) == 956);
static_assert(sizeof(bool) == 1, "vd_configured_enabled is one byte");
#endif
