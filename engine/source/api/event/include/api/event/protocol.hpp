// The ingest line protocol's reader: cuts a batch body into events for the ingest handler,
// and the process-wide reception stamps.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <router/ingestEvent.hpp>

namespace agentcache
{
class AgentMetadataCache;
} // namespace agentcache

// The ingest line protocol, one batch per body:
//   "H " + agent metadata JSON + "\n", then per event "E " + text + "\n".
// Inside an event's text the writer puts one space after every line feed that
// more text follows, so no inner line starts with "E "; the reader removes it.
namespace api::event::protocol
{
using EventCallback = std::function<void(router::IngestEvent&&)>;
// The first of `count` consecutive reception stamps, all the caller's.
using StampFunction = std::function<int64_t(std::size_t count)>;

// Calls onEvent once per event in body order, as soon as it is cut. The
// events view the body, which their header keeps until the last of them goes:
// one copy a batch, none an event. Throws
// std::runtime_error "NDJson parser error, {}" on the first violation (events
// handed over before it stay handed over), or "Agent metadata cache is not
// initialized" without a cache.
void parseBatch(std::string body,
                const EventCallback& onEvent,
                const std::shared_ptr<agentcache::AgentMetadataCache>& cache,
                const StampFunction& stamp);

// Nanoseconds since the epoch, strictly increasing across the whole process:
// a run of count stamps from now, or after the last one handed out.
StampFunction defaultReceptionStamp();
} // namespace api::event::protocol
