// The authenticated download of shared and upgrade files, chosen by the agent's groups.
#include <portald/control/registryAgentGroupSource.hpp>

#include "../portaldModuleFacade.hpp"
#include "routeContext.hpp"

namespace portald
{

void PortaldModuleFacade::installDownloadRoute(RouteContext& context)
{
    auto groupSource = std::make_shared<control::RegistryAgentGroupSource>(context.registry);
    m_gateway->addAuthenticatedRoute(
        context.server, http::Method::POST, "/download",
        endpoints::download::makeHandler({KELTO_SHARED_DIR, KELTO_MULTIGROUPS_DIR, KELTO_UPGRADE_DIR},
                                         m_downloadMetrics, groupSource),
        http::ResponseMode::Streamed);
}

} // namespace portald
