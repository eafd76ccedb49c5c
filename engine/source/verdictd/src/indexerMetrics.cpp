// Registers the indexer gateway's queue and event pull metrics, read weakly.
#include "indexerMetrics.hpp"

#include <fastmetrics/iManager.hpp>
#include <kiconnector/kindexerConnector.hpp>

namespace verdictd
{
namespace
{
template<typename Read>
std::function<uint64_t()> readOrZero(const std::weak_ptr<kiconnector::KIndexerConnector>& weak, Read read)
{
    return [weak, read]() -> uint64_t
    {
        const auto connector = weak.lock();
        return connector ? read(*connector) : 0;
    };
}
} // namespace

void registerIndexerMetrics(fastmetrics::IManager& metrics,
                            const std::weak_ptr<kiconnector::KIndexerConnector>& connector,
                            uint64_t queueMaxBytes)
{
    using Connector = kiconnector::KIndexerConnector;
    metrics.registerPullMetric("indexer.queue.size",
                               readOrZero(connector, [](const Connector& c) { return c.getQueueSize(); }));
    metrics.registerPullMetric("indexer.events.dropped",
                               readOrZero(connector, [](const Connector& c) { return c.getDroppedEvents(); }));
    metrics.registerPullMetric("indexer.events.requeued",
                               readOrZero(connector, [](const Connector& c) { return c.getRequeuedEvents(); }));
    metrics.registerPullMetric("indexer.events.deduplicated",
                               readOrZero(connector, [](const Connector& c) { return c.getDeduplicatedEvents(); }));
    metrics.registerPullMetric("indexer.queue.usage.percent",
                               std::function<double()>(
                                   [connector, queueMaxBytes]() -> double
                                   {
                                       const auto gateway = connector.lock();
                                       if (!gateway || queueMaxBytes == 0)
                                       {
                                           return 0.0;
                                       }
                                       return static_cast<double>(gateway->getQueueSize()) * 100.0
                                              / static_cast<double>(queueMaxBytes);
                                   }));
}
} // namespace verdictd
