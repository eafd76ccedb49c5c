// The "/metrics" route: the module's registry dumped, 503 once it is gone.
#include <holdings_sync/metricsEndpoint.hpp>

#include <metrics/dumpJson.hpp>

namespace invsync::endpoints::metrics
{

Handler makeHandler(std::weak_ptr<kelto::metrics::IManager> manager)
{
    return [manager = std::move(manager)](std::shared_ptr<const kelto::uds_http::HttpRequest>,
                                          std::shared_ptr<kelto::uds_http::IHttpResponder> responder)
    {
        const auto locked = manager.lock();
        if (!locked)
        {
            responder->send(serviceUnavailable());
            return;
        }
        kelto::metrics::DumpOptions options;
        options.name = "holdings_sync";
        responder->send(kelto::uds_http::HttpResponse::json(200, kelto::metrics::dumpJson(*locked, options)));
    };
}

} // namespace invsync::endpoints::metrics
