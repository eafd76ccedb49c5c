// The interface the engine's sync loop drives to apply the indexer's published settings
// and to stop that work at shutdown.
#pragma once

namespace confremote
{
// Engine settings published in the indexer, applied while the engine runs.
class IConfRemote
{
public:
    virtual ~IConfRemote() = default;

    // Reads the published settings and applies those that changed; never throws.
    virtual void synchronize() = 0;
    // Ends running and later synchronisations at their next check; cannot be undone.
    virtual void requestShutdown() = 0;
};
} // namespace confremote
