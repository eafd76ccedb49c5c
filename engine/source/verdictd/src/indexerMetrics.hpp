// Declares the indexer gateway's pull metrics, which read 0 once the gateway is gone.
#pragma once
#include <cstdint>
#include <memory>

namespace fastmetrics
{
class IManager;
} // namespace fastmetrics
namespace kiconnector
{
class KIndexerConnector;
} // namespace kiconnector

namespace verdictd
{
// The indexer gateway's five pull metrics; each reads 0 once the gateway is gone.
void registerIndexerMetrics(fastmetrics::IManager& metrics,
                            const std::weak_ptr<kiconnector::KIndexerConnector>& connector,
                            uint64_t queueMaxBytes);
} // namespace verdictd
