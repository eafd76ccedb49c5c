// The legacy task delivery's clock: the poller's cycles, the package push's back-off and
// the acknowledgments' guards all read it, and tests replace it.
#include <portald/legacy_upgrade.h>

#include <cstdint>

#include "legacy_upgrade_internal.h"

namespace
{
kelto_clock_t g_clock = kelto_clock_or_real(nullptr);
} // namespace

time_t legacy_upgrade::now()
{
    return g_clock.now();
}

void legacy_upgrade::pause(unsigned int seconds)
{
    g_clock.pause_ms(static_cast<int64_t>(seconds) * 1000);
}

void TEST_legacy_task_set_clock(const kelto_clock_t* clock)
{
    g_clock = kelto_clock_or_real(clock);
}
