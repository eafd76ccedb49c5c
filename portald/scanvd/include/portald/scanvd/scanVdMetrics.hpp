// ScanVdMetrics of scanVdMetrics.cpp, for the scan handler.
#pragma once
// The /scan/vd counters the scan handler bumps per outcome.

#include <memory>

#include <metrics/iManager.hpp>

namespace portald::scanvd
{

struct ScanVdMetrics
{
    std::shared_ptr<kelto::metrics::ICounter> requests;
    std::shared_ptr<kelto::metrics::ICounter> versionMismatch;
    std::shared_ptr<kelto::metrics::ICounter> queueFull;
    std::shared_ptr<kelto::metrics::ICounter> invalidAgent;
    std::shared_ptr<kelto::metrics::ICounter> accepted;
    std::shared_ptr<kelto::metrics::ICounter> vdError;
    std::shared_ptr<kelto::metrics::ICounter> indexerUnavailable;
};

/// Get-or-create of the seven counters.
ScanVdMetrics makeScanVdMetrics(kelto::metrics::IManager& manager);

} // namespace portald::scanvd
