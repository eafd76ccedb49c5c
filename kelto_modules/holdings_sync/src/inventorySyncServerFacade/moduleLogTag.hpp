// moduleLogFn, the inventory sync module's log tag.
#pragma once

#include <module_log/moduleLog.hpp>

namespace invsync
{

/// "kelto-manager-stationd:inventory-sync-server": the exports and the facade.
const Log::LogFn& moduleLogFn();

} // namespace invsync
