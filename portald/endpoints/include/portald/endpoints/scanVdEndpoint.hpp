// The /scan/vd handler of scanVdEndpoint.cpp, installed by the facade.
#pragma once
// The /scan/vd route's handler, installed by the facade in front of the scan handler.

#include <portald/endpoints/authGateway.hpp>
#include <portald/scanvd/scanVdHandler.hpp>

namespace portald::endpoints::scanvd
{

/// POST /scan/vd: checks the body and hands agent and feed offset to the
/// scan handler, which must outlive the route.
AuthenticatedHandler makeHandler(ScanVdHandler& handler);

} // namespace portald::endpoints::scanvd
