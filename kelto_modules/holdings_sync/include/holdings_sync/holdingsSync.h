// The inventory sync module's C entry: the start record the host fills and its callbacks.
#pragma once

/* The start record the module host fills and hands to holdings_sync_start: 120 pointer-sized
 * slots, zero-filled by the host. A field of 0 (or below) asks the module for its own default.
 * Both texts are NUL-terminated within their field; the module reads them bounded anyway. */

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct cJSON;

typedef struct holdings_sync_config_t
{
    char cluster_name[256];
    char socket_path[512];
    int32_t socket_mode;
    int32_t io_threads;
    int32_t concurrent_accepts;
    int32_t buffer_size;
    int32_t max_body_size;
    int32_t max_url_size;
    int32_t max_header_name_size;
    int32_t max_header_value_size;
    int32_t max_header_count;
    int32_t header_timeout;
    int32_t body_timeout;
    int32_t response_timeout;
    int32_t write_timeout;
    int32_t drain_timeout;
    /* 0: module default; -1: no budget; positive: the budget. */
    int64_t max_inflight_bytes;
    int32_t max_parallel_connections;
    int32_t sync_workers;
    int64_t sync_queue_bytes;
    int32_t vd_feed_retry_after_seconds;
    int32_t vd_workers;
    int32_t vd_scan_queue_slots;
    int32_t max_sessions_per_agent;
    int32_t indexer_sync_max_bulk_size;
    int32_t indexer_sync_flush_interval_seconds;
    int32_t indexer_sync_max_retry_delay_seconds;
    int32_t indexer_async_bulk_max_bytes;
    int32_t indexer_async_flush_interval_seconds;
    int32_t indexer_async_max_retry_delay_seconds;
    int32_t indexer_async_logger_queue_size;
    int32_t indexer_async_logger_threads;
    int64_t indexer_async_max_queue_bytes;
    int32_t session_query_batch_size;
    /* The host's indexer section; owned by the host and freed right after the start call. */
    struct cJSON* indexer_config;
    int32_t reserved_control_connections;
    int32_t control_max_body_bytes;
    int32_t control_max_sessions;
    int32_t indexer_sync_request_timeout_seconds;
    int32_t indexer_async_request_timeout_seconds;
    int32_t indexer_monitoring_interval_seconds;
    int32_t indexer_sync_max_retry_attempts;
    int32_t indexer_sync_max_retry_duration_seconds;
    int32_t indexer_sync_connector_max_bulk_size;
    bool vd_configured_enabled;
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
