// The production worker that runs queued raw events through its own route table.
#pragma once
#include <memory>
#include <string>

#include <fastmetrics/slidingWindowRate.hpp>
#include <base/fastqueue/iqueue.hpp>
#include <kelto_clock/steadyClock.hpp>
#include <rawevtindexer/iRawEventIndexer.hpp>
#include <router/ingestEvent.hpp>

#include "environmentBuilder.hpp"
#include "iworker.hpp"
#include "router.hpp"

namespace router
{
// Takes raw events from the production queue, stamps them and runs them
// through its own route table. At stop it drains the queue first.
class RouterWorker final : public WorkerThread<IRouter>
{
public:
    // The clock throttles drop reports and groups counts by second; empty: the steady clock.
    // Throws std::logic_error "Invalid queue for the router worker".
    RouterWorker(std::shared_ptr<EnvironmentBuilder> environmentBuilder,
                 std::shared_ptr<fastqueue::IQueue<IngestEvent>> queue,
                 std::shared_ptr<raweventindexer::IRawEventIndexer> rawEventIndexer,
                 std::shared_ptr<fastmetrics::SlidingWindowRate> epsRate,
                 portald::common::SteadyClock clock = {});
    ~RouterWorker() override;

    void start() override;
    std::shared_ptr<IRouter> get() const override { return m_router; }

private:
    void loop(const std::string& clusterName, const std::string& clusterNode);
    void wake() override;

    std::shared_ptr<Router> m_router;
    std::shared_ptr<fastqueue::IQueue<IngestEvent>> m_queue;
    std::shared_ptr<raweventindexer::IRawEventIndexer> m_rawEventIndexer;
    std::shared_ptr<fastmetrics::SlidingWindowRate> m_epsRate;
    portald::common::SteadyClock m_clock;
};
} // namespace router
