// PipelineMetrics: the sync pipeline's counters registered in their published order.
#include "sync/pipelineMetrics.hpp"

namespace invsync::sync
{

namespace
{
// Wraps the manager's counter registration so that the constructor below can name a counter in one
// expression inside its initialiser list. The unit defaults to "count": flushes and shed leave it
// out, while bulkBytes and indexerBytes pass "bytes". The two duration histograms do not come
// through here; they call getOrCreateHistogram directly with "microseconds". A new metric needs a
// member in the header and an initialiser at the same place in the list, because the member's
// position in the struct decides when it is registered.
std::shared_ptr<kelto::metrics::ICounter>
counter(kelto::metrics::IManager& manager, const std::string& name, const char* description, const char* unit = "count")
{
    // The returned shared handle is stored in the struct, so the name is looked up once, at
    // construction, and updates go through the member afterwards. The name is what the metric is
    // published under, and changing one renames it for whoever reads it. The descriptions also set
    // what a unit of each counter means: by them, a failed flush holding 40 sessions adds one to a
    // single failures counter but 40 to sync.bulk.sessions.failed, so the two families are not
    // meant to add up.
    return manager.getOrCreateCounter(name, description, unit);
}
} // namespace

// Member initialisers run in declaration order, which is the registration order.
PipelineMetrics::PipelineMetrics(kelto::metrics::IManager& manager)
    : requests(metrics::RequestCounters::make(manager))
    , shed(counter(manager,
                   "sync.pipeline.shed.total",
                   "Enqueue refusals: the pipeline queue byte cap ('kelto_modules.holdings_sync_sync_queue_bytes') was "
                   "reached"))
    , flushes(counter(manager, "sync.bulk.flushes", "Successful pipeline group-commit flushes"))
    , bulkBytes(counter(manager,
                        "sync.bulk.bytes.total",
                        "Request payload bytes of the sessions flushed by group commits (wire FlatBuffer bytes; the "
                        "serialized indexer bytes are sync.bytes.ingested)",
                        "bytes"))
    , bulkSessions(counter(manager, "sync.bulk.sessions.total", "Sessions answered by group-commit flushes"))
    , indexerRequests(counter(manager,
                              "sync.indexer.bulk.requests",
                              "_bulk HTTP requests the sync connectors actually sent (splits and retries included), "
                              "vs. sync.bulk.flushes group commits"))
    , indexerBytes(
          counter(manager, "sync.indexer.bulk.bytes.total", "NDJSON payload bytes those _bulk requests carried", "bytes"))
    , conflictRetries(counter(manager,
                              "sync.indexer.conflict.retries",
                              "By-query version conflicts waited out and retried; a conflict that clears never "
                              "reaches sync.bulk.flush.failures.documents"))
    , conflictExhausted(counter(manager,
                                "sync.indexer.conflict.exhausted",
                                "By-query operations whose version-conflict allowance ran out, answered 503 + "
                                "Retry-After: a competing writer of the same agent's documents was still running"))
    , failuresDocuments(counter(manager,
                                "sync.bulk.flush.failures.documents",
                                "Group-commit flushes failed because the indexer rejected documents or confirmed "
                                "nothing"))
    , failuresExhausted(counter(manager,
                                "sync.bulk.flush.failures.exhausted",
                                "Group-commit flushes failed by an exhausted retry budget (429, transport)"))
    , failuresOther(
          counter(manager, "sync.bulk.flush.failures.other", "Group-commit flushes failed for any other reason"))
    , sessionsFailed(counter(manager,
                             "sync.bulk.sessions.failed",
                             "Sessions answered 500/503 by a failed group commit -- the blast radius: one bad flush "
                             "punishes every session in its batch"))
    , durationBulk(manager.getOrCreateHistogram(
          "sync.session.duration.bulk", "Enqueue-to-response time of bulk sessions", "microseconds"))
    , durationImmediate(manager.getOrCreateHistogram(
          "sync.session.duration.immediate", "Enqueue-to-response time of immediate sessions", "microseconds"))
{
}

} // namespace invsync::sync
