// The state of one synchronised database, as the status API shows it.
#pragma once
#include <cstdint>

namespace base
{
// State of one synchronised database (IOC type, geolocation database);
// the status API prints "ready", "updating", "failed".
enum class SyncStatus : int32_t
{
    READY = 0,
    UPDATING = 1,
    FAILED = 2
};
} // namespace base
