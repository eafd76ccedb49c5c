// The engine's event queues between the ingest endpoint, the API and the router workers.
#pragma once
#include <memory>

#include <base/fastqueue/iqueue.hpp>
#include <router/ingestEvent.hpp>
#include <router/testTypes.hpp>

namespace conf
{
class Conf;
} // namespace conf

namespace verdictd
{
struct EventQueues
{
    // The agents' events, pushed a batch at a time, popped by the router workers:
    // verdictd.event_queue_size slots, verdictd.event_queue_max_bytes of event text,
    // verdictd.event_queue_eps events a second out (0: no rate limit).
    std::shared_ptr<fastqueue::IQueue<router::IngestEvent>> production;
    // The API's test requests: as many slots as the production queue, no rate or byte limit.
    std::shared_ptr<fastqueue::IQueue<router::test::TestRequest>> tester;
};

// The production queue with its rate and byte limits (an event counts its
// line's bytes, not the rest of the batch it is cut from) and the tester queue
// of the same capacity. Throws the queue's errors.
EventQueues createEventQueues(const conf::Conf& options);
} // namespace verdictd
