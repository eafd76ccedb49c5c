// The content synchroniser interface, for the status API and the stop handlers.
#pragma once
#include <vector>

#include <cmsync/spaceStatus.hpp>

namespace cm::sync
{
// The content synchroniser as the engine's status API and stop handlers see it.
class ICMSync
{
public:
    virtual ~ICMSync() = default;

    // A running synchronisation stops at its next check; cannot be undone.
    virtual void requestShutdown() = 0;
    // The last published rows; never waits for a running synchronisation.
    virtual std::vector<SpaceStatus> getSpacesStatus() const = 0;
};
} // namespace cm::sync
