// The one-second clock thread of start-up: it keeps the shared clock of the settings
// and, from above the intake, triggers its periodic report of dropped events.
#include <portald/clock.h>

#include <ctime>

#include <unistd.h>

#include <portald/intake/intake.h>
#include <portald/daemon_config/settings.h>

void* rem_clock_thread(void*)
{
    for (;;)
    {
        rem_set_now(time(nullptr));
        rem_report_dropped_events(0);
        sleep(1);
    }
    return nullptr;
}
