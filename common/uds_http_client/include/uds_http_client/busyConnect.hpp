// The retries of a connect a full backlog refused: their budget and pauses.
#pragma once
#include <chrono>
#include <cstdint>

// A Unix listener whose backlog is full refuses a non-blocking connect at once
// (EAGAIN, which asio reports as ENOBUFS): the server is busy, not gone. Its clients
// connect again after short pauses, for a bounded time, and then treat it as busy.
namespace uds_http_client
{
// How long after the first refusal the retries end: half a second, or the connect
// time-out when that is shorter (0 or less: no time-out).
std::chrono::milliseconds busyConnectBudget(std::int64_t connectTimeoutMs);

// The pause before retry `retry` (0 for the first): 2 ms, doubling, at most 100 ms.
std::chrono::milliseconds busyConnectPause(unsigned retry);
} // namespace uds_http_client
