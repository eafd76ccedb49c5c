// The drop reports of the intake, shared by the message workers and the dispatcher,
// each with its own record and wording; the clock thread has them flushed each second.
#include <portald/intake/event_drops.h>

#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>

using portald::common::nsOfSeconds;
using portald::common::ThrottleReport;

void rem_drop_counter_t::count(uint64_t events) noexcept
{
    warning.count(events);
    time_t none = 0;
    window_start.compare_exchange_strong(none, rem_now());
}

void rem_log_events_dropped(rem_drop_counter_t* record, const char* prefix, const char* suffix)
{
    record->count(1);
    rem_flush_events_dropped(record, prefix, suffix, 0);
}

void rem_flush_events_dropped(rem_drop_counter_t* record, const char* prefix, const char* suffix, int force)
{
    const time_t now = rem_now();
    // Within a minute of the last warning only a forced report; the periodic call tells
    // what drops that came after it left held back.
    const ThrottleReport report =
        force != 0 ? record->warning.flushNow(nsOfSeconds(now)) : record->warning.flush(nsOfSeconds(now));
    if (!report.report)
    {
        return;
    }
    const time_t start = record->window_start.exchange(0);
    if (report.secondsSincePrevious < 0)
    {
        mwarn("%s %zu event(s) so far%s.", prefix, static_cast<size_t>(report.occurrences), suffix);
        return;
    }
    const long span = start > 0 && start < now ? static_cast<long>(now - start) : 1;
    mwarn("%s %zu event(s) in the last %ld s%s.", prefix, static_cast<size_t>(report.occurrences), span, suffix);
}
