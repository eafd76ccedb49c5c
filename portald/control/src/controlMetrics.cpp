// Registers the control plane's counters and latency histogram in the module's metrics.
#include <portald/control/controlMetrics.hpp>

namespace portald::control
{

// Asks the given manager for each control metric by its fixed name and returns them together in
// one struct, which ControlHandler takes by reference, so the caller has to keep it alive as long
// as the handler.
ControlMetrics makeControlMetrics(kelto::metrics::IManager& manager)
{
    ControlMetrics metrics;
    metrics.startup =
        manager.getOrCreateCounter("portald.control.startup", "Startup control requests handled", "count");
    metrics.notify = manager.getOrCreateCounter(
        "portald.control.notify", "Keepalive (notify) control requests handled", "count");
    metrics.shutdown =
        manager.getOrCreateCounter("portald.control.shutdown", "Shutdown control requests handled", "count");
    metrics.kdbError =
        manager.getOrCreateCounter("portald.control.kdb_error", "kelto-db round trips that failed", "count");
    metrics.taskFetch =
        manager.getOrCreateCounter("portald.control.task_fetch", "Pending-task fetches that succeeded", "count");
    metrics.taskFetchError =
        manager.getOrCreateCounter("portald.control.task_fetch_error", "Pending-task fetches that failed", "count");
    // Not touched by ControlHandler: its own 400 answers for a bad version or bad host information
    // count only as start-up or notify requests.
    metrics.rejected = manager.getOrCreateCounter(
        "portald.control.rejected", "400 rejections: malformed /control body/JSON/agent-id/type", "count");
    // Values have to be recorded in microseconds to match the unit registered here.
    metrics.kdbLatency = manager.getOrCreateHistogram(
        "portald.control.kdb.latency", "Successful kelto-db round-trip time", "microseconds");
    return metrics;
}

} // namespace portald::control
