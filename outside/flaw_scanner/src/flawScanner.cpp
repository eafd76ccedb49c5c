// Entry points the module host calls. The stand-in has no vulnerability feed, so it
// reports that detection does not run on this node: agents' sessions then pass the
// holdings-sync feed gate and are indexed without a scan.
#include <flaw_scanner/flawScanner.h>

#include "standInFacade.hpp"

namespace
{
constexpr const char* kTag = "kelto-manager-stationd:vulnerability-scanner";
std::atomic<bool> g_started {false};

void report(int level, const char* format, ...)
{
    const flaw_scanner_log_fn_t log = flaw_scanner::standIn().logFn.load();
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

extern "C" void flaw_scanner_start(flaw_scanner_log_fn_t log_fn, flaw_scanner_task_fn_t task_fn, const cJSON*)
{
    if (g_started.exchange(true))
    {
        return;
    }
    auto& facade = flaw_scanner::standIn();
    facade.logFn = log_fn;
    facade.taskFn = task_fn;
    auto context = std::make_shared<ScannerContext>();
    context->contentRegister = std::make_shared<ContentRegister>();
    facade.setScannerContext(std::move(context));
    facade.enabled = false;
    facade.enablementKnown = true;
    report(1, "Vulnerability scanner running without a vulnerability feed: detection does not run on this node.");
}

extern "C" void flaw_scanner_stop(void)
{
    if (!g_started.exchange(false))
    {
        return;
    }
    auto& facade = flaw_scanner::standIn();
    facade.running = false;
    report(1, "Vulnerability scanner stopped.");
    facade.taskFn = nullptr;
}
