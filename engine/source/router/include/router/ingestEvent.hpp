#pragma once
#include <cstdint>
#include <string>

#include <router/batchHeader.hpp>

namespace router
{
// One event as the ingest endpoint received it, on its way to the workers.
struct IngestEvent
{
    // Agent metadata of the batch; empty in an element that only wakes a consumer.
    BatchHeader header;
    // One raw line "<byte>:<location>:<message>".
    std::string event;
    // Reception time in nanoseconds since the Unix epoch; 0 means none.
    int64_t stamp {0};
};
} // namespace router
