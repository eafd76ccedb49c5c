// Names and descriptions of the /scan/vd counters.
#include "portald/scanvd/scanVdMetrics.hpp"

namespace portald::scanvd
{

// The struct's members start out null and the handler skips null counters without a word, so a new
// member must also be given its counter here.
ScanVdMetrics makeScanVdMetrics(kelto::metrics::IManager& manager)
{
    // A second call with the same manager gets the same counter objects back, so two sets count
    // together.
    const auto counter = [&](const char* name, const char* description)
    { return manager.getOrCreateCounter(name, description, "count"); };
    ScanVdMetrics m;
    m.requests = counter("portald.scanvd.requests.total", "/scan/vd requests reaching the handler");
    m.versionMismatch =
        counter("portald.scanvd.version_mismatch", "409 rejections: requested offset != current offset");
    m.queueFull = counter("portald.scanvd.queue_full", "503 rejections: VD's scan dispatch queue at capacity");
    m.invalidAgent = counter("portald.scanvd.invalid_agent", "400 rejections: agentId 0 reached the handler");
    m.accepted = counter("portald.scanvd.accepted", "200 acceptances: VD queued the scan");
    // Also counts refusals with "vd_not_initialized" and answers whose reason could not be read.
    m.vdError = counter("portald.scanvd.vd_error",
                        "503s relayed for non-capacity reasons: VD unreachable, not ready, ...");
    m.indexerUnavailable =
        counter("portald.scanvd.indexer_unavailable", "503 rejections: VD reports no healthy indexer host");
    return m;
}

} // namespace portald::scanvd
