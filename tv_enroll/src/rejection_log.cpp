// One throttled log of refused enrollment clients: the same format is logged
// once per 90 seconds, then at debug level, and the next window reports how
// many were held back.
#include <tv_enroll/auth_request.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <portald_common/logThrottle.hpp>
#include <shared/debug_op.h>

#include "checked.h"

namespace
{
// The throttle state of one message format. An empty `format` marks a slot not yet taken; slots
// fill in order and are not given back.
struct RejectionEntry
{
    std::string format;
    // Made anew for each format the entry takes; the clock may be set back.
    std::optional<portald::common::LogThrottle> window;
    // Whether a warning was among the lines held back, so that the next report is not logged as
    // mere information.
    bool suppressedWarning = false;
};

constexpr int kEntries = 32;
constexpr std::int64_t kWindowNs = 90'000'000'000;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
RejectionEntry g_entries[kEntries];

enum class Line
{
    Debug,
    Info,
    Warning,
};
} // namespace

// Throttling goes by `format`, not by the finished message, so refusals that differ only in an
// address or a name share one window.
void w_auth_client_rejection_log(const char* format, bool is_information, const char* message, time_t now)
{
    if (!format || !message)
    {
        return;
    }
    Line line = Line::Debug;
    unsigned long suppressed = 0;
    time_t elapsed = 0;
    enrolld_lock(&g_lock);
    // With all 32 slots taken, a 33rd format takes over the last one, and the window and count of
    // the format it held are dropped.
    RejectionEntry* entry = &g_entries[kEntries - 1];
    for (int i = 0; i < kEntries; ++i)
    {
        if (g_entries[i].format.empty() || g_entries[i].format == format)
        {
            entry = &g_entries[i];
            break;
        }
    }
    // The window is also checked for itself: an empty format equals a free slot's, yet that slot
    // has no window.
    if (entry->format != format || !entry->window)
    {
        entry->format = format;
        entry->window.emplace(kWindowNs, nullptr, portald::common::ThrottleClock::Wall);
        entry->suppressedWarning = false;
    }
    const auto report = entry->window->record(portald::common::nsOfSeconds(now));
    if (report.report)
    {
        suppressed = report.suppressed;
        elapsed = report.secondsSincePrevious;
        // Say an information line is reported, a warning of the same format is held back 10
        // seconds later, and another information line opens the next window: that one is logged as
        // a warning, since it also speaks for the one held back.
        line = (!is_information || (suppressed > 0 && entry->suppressedWarning)) ? Line::Warning : Line::Info;
        entry->suppressedWarning = false;
    }
    else
    {
        entry->suppressedWarning = entry->suppressedWarning || !is_information;
    }
    // The logging below needs only the copied values, so other threads are not kept waiting for
    // it.
    enrolld_unlock(&g_lock);

    if (line == Line::Debug)
    {
        mdebug1("%s", message);
    }
    else if (suppressed == 0)
    {
        if (line == Line::Warning)
        {
            mwarn("%s", message);
        }
        else
        {
            minfo("%s", message);
        }
    }
    else
    {
        int length = static_cast<int>(strlen(message));
        // The final full stop is dropped so that the count reads as part of the sentence:
        // "Refused." becomes "Refused (and 3 more like it ...".
        if (length > 0 && message[length - 1] == '.')
        {
            --length;
        }
        if (line == Line::Warning)
        {
            mwarn("%.*s (and %lu more like it in the last %ld s)", length, message, suppressed,
                  static_cast<long>(elapsed));
        }
        else
        {
            minfo("%.*s (and %lu more like it in the last %ld s)", length, message, suppressed,
                  static_cast<long>(elapsed));
        }
    }
}

void w_auth_client_rejection_logf(bool is_information, const char* format, ...)
{
    char message[2048];
    va_list args;
    va_start(args, format);
    // Messages over 2047 characters are cut off; the throttle is unaffected, as it goes by the
    // format.
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    w_auth_client_rejection_log(format, is_information, message, time(nullptr));
}
