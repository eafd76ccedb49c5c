// The limits one connection of the engine's HTTP servers is held to: head size,
// header lines, request deadline and read and write waits.
#pragma once
#include <chrono>
#include <cstddef>

namespace httpsrv
{
// What one connection may take of the server, whatever the peer does.
struct RequestLimits
{
    // Request line and header lines with their line ends, blank line included.
    size_t headMaxBytes {64 * 1024};
    // Header lines after the request line.
    size_t headMaxLines {100};
    // Head and body together, from the moment a worker takes the connection:
    // a local peer sends a whole request in milliseconds.
    std::chrono::milliseconds requestDeadline {std::chrono::seconds(10)};
    // One wait for bytes to read or room to write.
    std::chrono::milliseconds readTimeout {std::chrono::seconds(5)};
    std::chrono::milliseconds writeTimeout {std::chrono::seconds(5)};
};
} // namespace httpsrv
