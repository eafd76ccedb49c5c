// One entry of the IOC sync's list: the type, the hash of its installed data and its status.
#pragma once
#include <cstdint>
#include <string>

#include <base/json.hpp>
#include <iocsync/syncStatus.hpp>

namespace ioc::sync
{
// One entry of the sync list; the status is kept in memory only.
struct SyncedIOCDatabase
{
    std::string iocType;
    // Indexer hash of the data last installed; empty: never synchronised.
    std::string lastDataHash;
    uint32_t lastSuccessfulUpdate {0};
    SyncStatus status {SyncStatus::READY};

    // Throws std::runtime_error for a missing or empty type or a missing hash.
    static SyncedIOCDatabase fromJson(const json::Json& json);
    json::Json toJson() const;
};
} // namespace ioc::sync
