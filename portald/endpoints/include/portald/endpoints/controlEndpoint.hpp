// The /control handler of controlEndpoint.cpp, installed by the facade through the gateway.
#pragma once
// The authenticated /control route's handler, between the gateway and the control handler.

#include <portald/control/controlHandler.hpp>
#include <portald/control/controlMetrics.hpp>
#include <portald/endpoints/authGateway.hpp>

namespace portald::endpoints::control
{

/// POST /control: checks the body and the agent id, reads the message and
/// hands it to the control handler, whose answer goes out from its own thread.
/// The handler must outlive the route.
AuthenticatedHandler makeHandler(portald::control::ControlHandler& handler, portald::control::ControlMetrics metrics);

} // namespace portald::endpoints::control
