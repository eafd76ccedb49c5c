// bindSocketFile and removeSocketFile of socketFile.cpp, for the server's start and stop.
#pragma once

#include <cstdint>
#include <string>

#include <module_log/moduleLog.hpp>

namespace kelto::uds_http
{

inline constexpr size_t MAX_SOCKET_PATH = 107;

struct BoundSocket
{
    int fd;
    /// 0 when the file could not be examined.
    uint64_t inode;
};

/// A listening Unix stream socket at the path with the mode; a leftover socket file is replaced,
/// anything else at the path is refused. Throws std::runtime_error or std::system_error
/// ("open", "bind", "listen").
BoundSocket bindSocketFile(const std::string& path, uint32_t mode, const Log::LogFn& logger);

/// Removes the file only while it is still the one that was bound.
void removeSocketFile(const std::string& path, uint64_t inode, const Log::LogFn& logger);

} // namespace kelto::uds_http
