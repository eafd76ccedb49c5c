// AuthenticatedRequest, built by the auth gateway for the route handlers and forwarder.
#pragma once
// The request the authentication gateway hands to the route handlers and the
// forwarder once the agent is known and the body decoded.

#include <chrono>
#include <string>

#include "portald/decoding/payload.hpp"

namespace portald::auth
{

/// What an authenticated route handler receives; immutable once built.
struct AuthenticatedRequest
{
    std::string agentId;
    std::string protocolVersion;
    std::string method;
    std::string path;
    /// After content decoding.
    Payload payload;
    /// First step of the route pipeline; the epoch means unset.
    std::chrono::steady_clock::time_point receivedAt;
};

} // namespace portald::auth
