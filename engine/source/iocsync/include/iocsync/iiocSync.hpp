// The interface of the IOC sync that the engine's scheduler runs and its API reports on.
#pragma once
#include <vector>

#include <iocsync/syncStatus.hpp>

namespace ioc::sync
{
// Keeps the IOC databases equal to the indexer's threat-intelligence data.
class IIocSync
{
public:
    virtual ~IIocSync() = default;

    // One synchronisation run; never throws.
    virtual void synchronize() = 0;
    // A run in progress stops at its next check point; later runs do nothing.
    virtual void requestShutdown() = 0;
    // The last published snapshot; never waits for a run.
    virtual std::vector<IocTypeStatus> getSyncStatus() const = 0;
};
} // namespace ioc::sync
