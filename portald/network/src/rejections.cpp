// The rejection lines of the legacy road. Each reason keeps its own throttle, so a
// flood of one kind of bad frame does not hide the first frame of another kind.
#include <portald/network/rejections.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <portald/daemon_config/settings.h>
#include <log_throttle/logThrottle.hpp>
#include <shared/debug_op.h>

using portald::common::nsOfSeconds;
using portald::common::ThrottleReport;

namespace
{
struct Rejection
{
    portald::common::ProcessLogThrottle warning {90'000'000'000, nullptr, portald::common::ThrottleClock::Wall};
};
Rejection g_rejections[8];
} // namespace

void rem_log_rejected_frame(int reason, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const ThrottleReport report = g_rejections[reason & 7].warning.record(nsOfSeconds(rem_now()));
    if (!report.report)
    {
        mdebug1("%s", text);
        return;
    }
    if (report.suppressed == 0)
    {
        mwarn("%s", text);
        return;
    }
    const size_t size = strlen(text);
    if (size > 0 && text[size - 1] == '.')
    {
        text[size - 1] = '\0';
    }
    mwarn("%s (and %zu more like it %s)", text, static_cast<size_t>(report.suppressed), report.windowText().c_str());
}
