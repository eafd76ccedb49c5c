// buildServerConfig, the inventory sync HTTP server's settings from the start record.
#pragma once

#include <uds_http_server/udsHttpServerConfig.hpp>

#include <holdings_sync/holdingsSync.h>
#include <kelto_paths/kelto_paths.h>

namespace invsync
{

inline constexpr const char* kDefaultSocketPath = KELTO_INVENTORY_SYNC_HTTP_SOCK;

/// The server's start configuration from the host's record; a field of 0 or
/// below keeps the module default. Pure apart from reading the CPU count.
kelto::uds_http::UdsHttpServerConfig buildServerConfig(const holdings_sync_config_t& config);

/// The same with the I/O thread default taken from the given CPU count.
kelto::uds_http::UdsHttpServerConfig buildServerConfig(const holdings_sync_config_t& config, size_t availableCpus);

} // namespace invsync
