#ifndef PORTALD_ENDPOINTS_SCAN_VD_ENDPOINT_HPP
#define PORTALD_ENDPOINTS_SCAN_VD_ENDPOINT_HPP

#include <portald/endpoints/authGateway.hpp>
#include <portald/scanvd/scanVdHandler.hpp>

namespace portald::endpoints::scanvd
{

/// POST /scan/vd: checks the body and hands agent and feed offset to the
/// scan handler, which must outlive the route.
AuthenticatedHandler makeHandler(ScanVdHandler& handler);

} // namespace portald::endpoints::scanvd

#endif // PORTALD_ENDPOINTS_SCAN_VD_ENDPOINT_HPP
