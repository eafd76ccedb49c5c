// The names of the downstream errors as log lines print them.
#include "portald/downstream/downstreamTypes.hpp"

namespace portald::downstream
{

// Gives each DownstreamError the spelling of its enumerator, which the forwarder prints in its
// failure warnings. The strings are literals, so the pointer stays valid and is never null; a
// value cast from outside the enum falls through the switch to "unknown".
const char* toString(DownstreamError error) noexcept
{
    switch (error)
    {
        case DownstreamError::none: return "none";
        case DownstreamError::connect_failed: return "connect_failed";
        case DownstreamError::connect_timeout: return "connect_timeout";
        case DownstreamError::write_timeout: return "write_timeout";
        case DownstreamError::response_timeout: return "response_timeout";
        case DownstreamError::transport_error: return "transport_error";
        case DownstreamError::protocol_error: return "protocol_error";
        case DownstreamError::response_too_large: return "response_too_large";
        case DownstreamError::connect_busy: return "connect_busy";
    }
    return "unknown";
}

} // namespace portald::downstream
