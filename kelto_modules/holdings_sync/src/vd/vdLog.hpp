#ifndef HOLDINGS_SYNC_VD_LOG_HPP
#define HOLDINGS_SYNC_VD_LOG_HPP

#include <module_log/moduleLog.hpp>

namespace invsync::vd
{

/// "kelto-manager-stationd:inventory-sync-server:vd".
const Log::LogFn& logTag();

} // namespace invsync::vd

#endif // HOLDINGS_SYNC_VD_LOG_HPP
