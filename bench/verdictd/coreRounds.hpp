// The rounds of the engine benchmarks, and of its peers': their sizes and pace.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace verdictd::bench::core_rounds
{
constexpr std::size_t EVENTS = 600000;
constexpr std::size_t WARM_UP_EVENTS = 300000;
constexpr std::size_t BATCH = 1000;
constexpr std::size_t BODIES = 64;
// Each connection waits for its answer before it posts again: eight keep 15
// workers fed.
constexpr int CONNECTIONS = 8;
// Events posted and not yet in both outputs, within what the indexer
// connector's queue holds (64 MiB): beyond it the connector refuses documents.
constexpr uint64_t WINDOW = 65536;
// With no indexer only the file is waited for, whose writers wait rather than
// refuse: a wider window keeps 15 workers busy, and one below the engine's event
// queue (131072) keeps a single worker from refusing batches it parsed.
constexpr uint64_t FILE_WINDOW = 3 * WINDOW / 2;
constexpr auto STALL_LIMIT = std::chrono::seconds(5);
} // namespace verdictd::bench::core_rounds
