#ifndef HOLDINGS_SYNC_MODULE_LOG_TAG_HPP
#define HOLDINGS_SYNC_MODULE_LOG_TAG_HPP

#include <module_log/moduleLog.hpp>

namespace invsync
{

/// "kelto-manager-stationd:inventory-sync-server": the exports and the facade.
const Log::LogFn& moduleLogFn();

} // namespace invsync

#endif // HOLDINGS_SYNC_MODULE_LOG_TAG_HPP
