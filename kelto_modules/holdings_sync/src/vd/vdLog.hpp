// logTag, the vulnerability scan lane's log tag.
#pragma once

#include <module_log/moduleLog.hpp>

namespace invsync::vd
{

/// "kelto-manager-stationd:inventory-sync-server:vd".
const Log::LogFn& logTag();

} // namespace invsync::vd
