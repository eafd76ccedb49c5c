// The /download handler of downloadEndpoint.cpp, installed by the facade.
#pragma once
// The authenticated /download route's handler and counters, installed by the facade.

#include <memory>

#include <metrics/iManager.hpp>
#include <portald/endpoints/authGateway.hpp>
#include <portald/endpoints/downloadResources.hpp>
#include <portald/control/iAgentGroupSource.hpp>

namespace portald::endpoints::download
{

struct DownloadMetrics
{
    std::shared_ptr<kelto::metrics::ICounter> rejected;
    std::shared_ptr<kelto::metrics::ICounter> denied;
    std::shared_ptr<kelto::metrics::ICounter> notFound;
    std::shared_ptr<kelto::metrics::ICounter> openError;
    std::shared_ptr<kelto::metrics::ICounter> started;
    std::shared_ptr<kelto::metrics::ICounter> bytes;
};

DownloadMetrics makeDownloadMetrics(kelto::metrics::IManager& registry);

/// POST /download: the agent's own group configuration or an upgrade
/// package, streamed; without a group source no group download is allowed.
AuthenticatedHandler makeHandler(ResourcePaths paths,
                                 DownloadMetrics metrics,
                                 std::shared_ptr<const IAgentGroupSource> groups);

} // namespace portald::endpoints::download
