// Stand-in for the outside content module: it keeps no content, it only
// reports through the host's callback that it started and stopped.
#include <feed_keeper/feedKeeper.h>

#include <atomic>

namespace
{
constexpr const char* kTag = "kelto-manager-stationd:content-updater";
std::atomic<feed_keeper_log_fn_t> g_log {nullptr};
std::atomic<bool> g_running {false};

void report(int level, const char* format, ...)
{
    const feed_keeper_log_fn_t log = g_log.load();
    if (log == nullptr)
    {
        return;
    }
    va_list args;
    va_start(args, format);
    log(level, kTag, __FILE__, __LINE__, __func__, format, args);
    va_end(args);
}
} // namespace

extern "C" void feed_keeper_start(feed_keeper_log_fn_t log_fn)
{
    if (g_running.exchange(true))
    {
        return;
    }
    g_log.store(log_fn);
    report(1, "Content updater running (no content sources in this installation).");
}

extern "C" void feed_keeper_stop(void)
{
    if (g_running.exchange(false))
    {
        report(1, "Content updater stopped.");
    }
}
