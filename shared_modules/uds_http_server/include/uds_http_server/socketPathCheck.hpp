// socketPathIsUsable of socketPathCheck.cpp, for configuration checks before a start.
#pragma once

#include <string>

namespace kelto::uds_http
{

/// Whether a server could bind the path, checked before it tries: only looks,
/// creates and removes nothing. On false, `reason` is replaced by why; on true
/// it is left alone. A stale socket at the path passes (the bind replaces it).
bool socketPathIsUsable(const std::string& path, std::string& reason);

} // namespace kelto::uds_http
