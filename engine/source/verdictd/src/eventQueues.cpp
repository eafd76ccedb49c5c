// Creates the production event queue with its rate and byte limits, and the tester queue.
#include "eventQueues.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <conf/conf.hpp>
#include <base/fastqueue/cqueue.hpp>
#include <base/fastqueue/stdqueue.hpp>

namespace verdictd
{
namespace
{
struct WQueueTraits : public moodycamel::ConcurrentQueueDefaultTraits
{
    static constexpr size_t BLOCK_SIZE = 512;
    // A worker that finds the queue empty sleeps after a short spin instead of
    // reading the shared count ten thousand times: an idle worker costs nothing.
    static const int MAX_SEMA_SPINS = 64;
};
} // namespace

EventQueues createEventQueues(const conf::Conf& options)
{
    const auto capacity = static_cast<int>(options.get<uint64_t>("verdictd.event_queue_size"));
    const auto eps = static_cast<double>(options.get<uint64_t>("verdictd.event_queue_eps"));
    const auto maxBytes = options.get<uint64_t>("verdictd.event_queue_max_bytes");

    EventQueues queues;
    auto production = std::make_shared<fastqueue::CQueue<router::IngestEvent, WQueueTraits>>(capacity, eps);
    // A batch's texts summed in one call, not one call an event.
    production->setByteLimit(maxBytes,
                             [](const router::IngestEvent* events, std::size_t count)
                             {
                                 std::size_t bytes = 0;
                                 for (std::size_t i = 0; i < count; ++i)
                                 {
                                     bytes += events[i].event.size();
                                 }
                                 return bytes;
                             });
    queues.production = std::move(production);
    queues.tester = std::make_shared<fastqueue::StdQueue<router::test::TestRequest>>(capacity);
    return queues;
}
} // namespace verdictd
