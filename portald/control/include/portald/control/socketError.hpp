// SocketError, the outcome of the database-daemon and task clients' requests.
#pragma once
// The outcome codes shared by the database-daemon and task clients and read by the
// control handler.

#include <cstdint>

namespace portald::control
{

/// Outcome of a request of the database-daemon and task clients; 2 and 4 are not used.
enum class SocketError : std::int32_t
{
    Ok = 0,
    Timeout = 1,
    InvalidResponse = 3,
    IoError = 5,
    QueueFull = 6,
    Stopped = 7,
};

} // namespace portald::control
