// The status of one IOC type that the sync publishes for the engine's API.
#pragma once
#include <cstdint>
#include <string>

#include <base/syncStatus.hpp>

namespace ioc::sync
{
using SyncStatus = base::SyncStatus;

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
