// logTag, shared by the session processor and the sync pipeline.
#pragma once

#include <module_log/moduleLog.hpp>

namespace invsync::sync
{

/// "kelto-manager-stationd:inventory-sync-server:sync", shared by the processor and the pipeline.
const Log::LogFn& logTag();

} // namespace invsync::sync
