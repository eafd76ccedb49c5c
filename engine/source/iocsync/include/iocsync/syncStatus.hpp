#pragma once
#include <cstdint>
#include <string>

namespace ioc::sync
{
// State of one synchronised IOC type, printed "ready", "updating", "failed".
enum class SyncStatus : int32_t
{
    READY = 0,
    UPDATING = 1,
    FAILED = 2
};

// One element of the status snapshot.
struct IocTypeStatus
{
    std::string iocType;
    // Synchronised once and its database is in place.
    bool available {false};
    SyncStatus status {SyncStatus::READY};
    std::string hash;
    // Seconds since the epoch of the last installed update; 0: never.
    uint32_t lastSuccessfulUpdate {0};
};
} // namespace ioc::sync
