// buildServerConfig: threads, budgets, time-outs and socket path from the record.
#include <holdings_sync/serverConfig.hpp>

#include <cstring>

#include <holdings_sync/cpuSizing.hpp>

namespace invsync
{
namespace
{

uint64_t positiveOr(int32_t value, uint64_t fallback)
{
    return value > 0 ? static_cast<uint64_t>(value) : fallback;
}

} // namespace

kelto::uds_http::UdsHttpServerConfig buildServerConfig(const holdings_sync_config_t& config)
{
    return buildServerConfig(config, availableCpus());
}

kelto::uds_http::UdsHttpServerConfig buildServerConfig(const holdings_sync_config_t& config, size_t cpus)
{
    kelto::uds_http::UdsHttpServerConfig server;
    const size_t pathLength = strnlen(config.socket_path, sizeof config.socket_path);
    server.socketPath = pathLength == 0 ? std::string(kDefaultSocketPath) : std::string(config.socket_path, pathLength);
    server.socketMode = config.socket_mode > 0 ? static_cast<uint32_t>(config.socket_mode) : 0660;
    server.ioThreads = positiveOr(config.io_threads, cpus);
    server.concurrentAccepts = positiveOr(config.concurrent_accepts, server.concurrentAccepts);
    server.bufferSize = positiveOr(config.buffer_size, server.bufferSize);
    server.maxBodySize = positiveOr(config.max_body_size, kelto::uds_http::UNSET);
    server.maxUrlSize = positiveOr(config.max_url_size, server.maxUrlSize);
    server.maxHeaderNameSize = positiveOr(config.max_header_name_size, server.maxHeaderNameSize);
    server.maxHeaderValueSize = positiveOr(config.max_header_value_size, server.maxHeaderValueSize);
    server.maxHeaderCount = positiveOr(config.max_header_count, 32);
    server.headerTimeout = positiveOr(config.header_timeout, 10);
    server.bodyTimeout = positiveOr(config.body_timeout, 30);
    server.responseTimeout = positiveOr(config.response_timeout, 300);
    server.writeTimeout = positiveOr(config.write_timeout, 10);
    server.drainTimeout = positiveOr(config.drain_timeout, 2);
    server.maxConnections = positiveOr(config.max_parallel_connections, 1024);
    server.reservedControlConnections = positiveOr(config.reserved_control_connections, 64);
    server.controlClass.maxBodyBytes = positiveOr(config.control_max_body_bytes, 65536);
    server.controlClass.maxSessions = positiveOr(config.control_max_sessions, 256);
    if (config.max_inflight_bytes == 0)
    {
        server.maxInflightBytes = 268435456;
    }
    else if (config.max_inflight_bytes < 0)
    {
        // The operator asked for no budget: one no request can reach.
        server.maxInflightBytes = UINT64_MAX - 1;
    }
    else
    {
        server.maxInflightBytes = static_cast<uint64_t>(config.max_inflight_bytes);
    }
    server.logTag = "kelto-manager-stationd:inventory-sync-server:server";
    server.serverName = "inventory sync";
    server.serverHeader = "kelto-manager-stationd";
    server.budgetOptionName = "holdings_sync_max_inflight_bytes";
    server.connectionsOptionName = "holdings_sync_max_parallel_connections";
    return server;
}

} // namespace invsync
