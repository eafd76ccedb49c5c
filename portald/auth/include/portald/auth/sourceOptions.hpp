// SourceOptions, taken by Keystore, PasswordKeySource and TokenKeySource.
#pragma once
// Options shared by the credential sources; tests use them to drive the watchers
// without inotify or a stop event.

#include <kelto_clock/steadyClock.hpp>

namespace portald::auth
{

/// What a credential source uses besides its file; the defaults are the real ones.
struct SourceOptions
{
    common::SteadyClock clock {common::steadyNowNs};
    bool useInotify {true};   ///< false: changes are found by the periodic poll only
    bool useStopEvent {true}; ///< false: a stop is seen at the next poll timeout
};

} // namespace portald::auth
