// The authenticated vulnerability scan requests, answered by the scanner's socket.
#include <kelto_paths/kelto_paths.h>
#include <portald/endpoints/scanVdEndpoint.hpp>

#include "../portaldModuleFacade.hpp"
#include "routeContext.hpp"

namespace portald
{

// Builds the scanner handler from the start's shared client, registers it for POST /scan/vd behind
// agent authentication, and then checks its time budget. The order matters: both the route and the
// check dereference m_scanHandler, so it must be built first.
void PortaldModuleFacade::installScanVdRoute(RouteContext& context)
{
    m_scanHandler = std::make_unique<scanvd::ScanVdHandlerImpl>(context.vdClient, m_scanMetrics,
                                                                KELTO_VD_HTTP_SOCK,
                                                                m_record.vd_scan_read_timeout,
                                                                m_record.vd_scan_write_timeout);
    m_gateway->addAuthenticatedRoute(context.server, http::Method::POST, "/scan/vd",
                                     endpoints::scanvd::makeHandler(*m_scanHandler), http::ResponseMode::Buffered);
    // The handler works out its own budget from the two timeouts, so the warning compares that
    // result with the request timeout, both in milliseconds.
    warnIfBudgetExceedsRequestTimeout("/scan/vd", "vd_scan_read_timeout'/'vd_scan_write_timeout",
                                      static_cast<long long>(m_scanHandler->getBudgetMs()), context.requestMs);
}

} // namespace portald
