// PipelineMetrics, the sync pipeline's counters and gauges.
#pragma once

#include <memory>

#include <metrics/iManager.hpp>

#include <holdings_sync/requestCounters.hpp>

namespace invsync::sync
{

/// The pipeline's handles, registered in their published order.
struct PipelineMetrics
{
    // The manager is a reference, so a pipeline cannot be built without one, whereas
    // SessionProcessor accepts a null manager and then holds null counters.
    explicit PipelineMetrics(kelto::metrics::IManager& manager);

    // Stays the first member: initialisers follow this declaration order whatever order the
    // constructor lists them in, so moving a member moves its registration.
    metrics::RequestCounters requests;
    std::shared_ptr<kelto::metrics::ICounter> shed;
    std::shared_ptr<kelto::metrics::ICounter> flushes;
    std::shared_ptr<kelto::metrics::ICounter> bulkBytes;
    std::shared_ptr<kelto::metrics::ICounter> bulkSessions;
    std::shared_ptr<kelto::metrics::ICounter> indexerRequests;
    std::shared_ptr<kelto::metrics::ICounter> indexerBytes;
    std::shared_ptr<kelto::metrics::ICounter> conflictRetries;
    std::shared_ptr<kelto::metrics::ICounter> conflictExhausted;
    std::shared_ptr<kelto::metrics::ICounter> failuresDocuments;
    std::shared_ptr<kelto::metrics::ICounter> failuresExhausted;
    std::shared_ptr<kelto::metrics::ICounter> failuresOther;
    std::shared_ptr<kelto::metrics::ICounter> sessionsFailed;
    // Histograms rather than counters, split by session class so that quick and slow paths do not
    // blur each other.
    std::shared_ptr<kelto::metrics::IHistogram> durationBulk;
    std::shared_ptr<kelto::metrics::IHistogram> durationImmediate;
};

} // namespace invsync::sync
