// The throttled log of refused clients: one line per format each 90 s, with the count.
#include <tv_net/rejection_log.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <log_throttle/logThrottle.hpp>
#include <shared/debug_op.h>

namespace
{
// Limits repeated refusal messages by counting those that fall within a format's time window. The
// table is keyed by the format and not by the finished text, so messages about different clients
// share one window. TV_RejectionLog decides under the lock whether and how to report, then logs
// after releasing it. A held-back message still goes to the debug log.
struct RejectionEntry
{
    std::string format;
    // Made anew for each format the entry takes; the clock may be set back.
    std::optional<portald::common::LogThrottle> window;
    bool suppressedWarning = false;
};

constexpr int kEntries = 32;
constexpr std::int64_t kWindowNs = 90'000'000'000;

std::mutex g_lock;
RejectionEntry g_entries[kEntries];

enum class Line
{
    Debug,
    Info,
    Warning,
};
} // namespace

void TV_RejectionLog(const char* format, bool is_information, const char* message, time_t now)
{
    if (!format || !message)
    {
        return;
    }
    Line line = Line::Debug;
    unsigned long suppressed = 0;
    time_t elapsed = 0;
    {
        std::lock_guard lock(g_lock);
        // Entries are filled from the front and a free one ends the search. Once all 32 are taken,
        // further formats share the last entry.
        RejectionEntry* entry = &g_entries[kEntries - 1];
        for (int i = 0; i < kEntries; ++i)
        {
            if (g_entries[i].format.empty() || g_entries[i].format == format)
            {
                entry = &g_entries[i];
                break;
            }
        }
        // Taking over the last entry starts a new window, and the count of the format it held is
        // lost.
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
            // A warning held back earlier raises the next report: if a warning was suppressed and
            // an informational message then opens the new window, the line is logged as a warning.
            line = (!is_information || (suppressed > 0 && entry->suppressedWarning)) ? Line::Warning : Line::Info;
            entry->suppressedWarning = false;
        }
        else
        {
            entry->suppressedWarning = entry->suppressedWarning || !is_information;
        }
    }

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
        // The closing full stop is dropped so the count can follow: "Refused." becomes "Refused
        // (and 3 more like it in the last 95 s)".
        int length = static_cast<int>(strlen(message));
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

void TV_RejectionVLogf(bool is_information, const char* format, va_list arguments)
{
    char message[2048];
    // Text beyond 2047 characters is cut, and the NUL always fits.
    vsnprintf(message, sizeof(message), format, arguments);
    TV_RejectionLog(format, is_information, message, time(nullptr));
}

void TV_RejectionLogf(bool is_information, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TV_RejectionVLogf(is_information, format, arguments);
    va_end(arguments);
}
