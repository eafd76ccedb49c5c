// The identity check of statelessIdentity.cpp, called by the /stateless handler.
#pragma once
// The /stateless check that an event batch speaks for the agent that signed it.

#include <portald/decoding/authenticatedRequest.hpp>
#include <portald/auth/authError.hpp>

namespace portald::endpoints::stateless
{

/// None when the batch's header line names the authenticated agent and
/// carries no dotted "kelto" key; payload_agent_mismatch otherwise. Reads the
/// header line only; pure.
auth::AuthError validatePayloadIdentity(const auth::AuthenticatedRequest& request);

} // namespace portald::endpoints::stateless
