// One content space's status row, published by the synchroniser for the status API.
#pragma once
#include <cstdint>
#include <string>

#include <base/syncStatus.hpp>

namespace cm::sync
{
// One row of the published status list: a content space as the status API shows it.
struct SpaceStatus
{
    std::string space;
    // Its route exists and is enabled.
    bool available {false};
    // Its policy, as last read, is enabled and has something to build.
    bool enabled {false};
    base::SyncStatus status {base::SyncStatus::READY};
    // Of the content its route runs; empty without a route.
    std::string hash;
    // Seconds since the epoch of the last deployment; 0 for never.
    std::uint32_t lastSuccessfulUpdate {0};
};
} // namespace cm::sync
