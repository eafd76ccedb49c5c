// The ingest line protocol's reader: cuts a batch body into events for the ingest handler,
// and the process-wide reception stamps.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
// The first of `count` consecutive reception stamps, all the caller's.
using StampFunction = std::function<int64_t(std::size_t count)>;

// Appends the body's events to `events` in body order. The events view the
// body, which their header keeps until the last of them goes: a body moved in
// is not copied at all; their reception stamps are one run, taken once the
// batch is read. Throws std::runtime_error "NDJson parser error, {}" on the
// first violation, or "Agent metadata cache is not initialized" without a
// cache, with nothing appended.
void parseBatch(std::string body,
                std::vector<router::IngestEvent>& events,
                const std::shared_ptr<agentcache::AgentMetadataCache>& cache,
                const StampFunction& stamp);

// Nanoseconds since the epoch, strictly increasing across the whole process:
// a run of count stamps from now, or after the last one handed out.
StampFunction defaultReceptionStamp();
} // namespace api::event::protocol
