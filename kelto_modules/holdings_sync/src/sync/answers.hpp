// The bodies agents get from the "/stateful" route, byte for byte.
#pragma once

namespace invsync::sync::answers
{

// Bodies the agents get, as they expect them byte for byte.
inline constexpr const char* kOk = "{\"status\":\"ok\"}";
inline constexpr const char* kNoop = "{\"status\":\"ok\",\"noop\":true}";
inline constexpr const char* kInvalidOperation = "{\"error\":\"Invalid operation\",\"code\":400}";
inline constexpr const char* kChecksumMismatch = "{\"status\":\"checksum_mismatch\"}";
inline constexpr const char* kServiceUnavailable = "{\"error\":\"Service unavailable\",\"code\":503}";
inline constexpr const char* kIndexerContention =
    "{\"error\":\"indexer contention\",\"code\":503,\"reason\":\"version_conflicts\"}";
inline constexpr const char* kInternalError = "{\"error\":\"Internal error\",\"code\":500}";

} // namespace invsync::sync::answers
