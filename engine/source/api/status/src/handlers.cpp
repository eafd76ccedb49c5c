// The status route: rows of the synchronisers and geo manager, and the ready flag.
#include <api/status/handlers.hpp>

#include <stdexcept>
#include <string>

#include <httplib.h>

#include <api/proto/responses.hpp>
#include <base/logging.hpp>
#include <cmsync/icmsync.hpp>
#include <geo/imanager.hpp>
#include <iocsync/iiocSync.hpp>
#include <status.pb.h>

namespace api::status::handlers
{
namespace
{
namespace proto = com::kelto::api::engine::status;

std::string statusText(base::SyncStatus status)
{
    switch (status)
    {
        case base::SyncStatus::READY: return "ready";
        case base::SyncStatus::UPDATING: return "updating";
        case base::SyncStatus::FAILED: return "failed";
    }
    throw std::logic_error("Invalid SyncStatus");
}

// IOC types and geolocation databases share one row form; every row must be available.
template<typename Row>
void fillResources(const std::vector<Row>& rows,
                   const std::string Row::*name,
                   google::protobuf::Map<std::string, proto::ResourceState>& into,
                   bool& ready)
{
    into.clear();
    for (const auto& row : rows)
    {
        proto::ResourceState state;
        state.set_available(row.available);
        state.set_status(statusText(row.status));
        state.set_hash(row.hash);
        state.set_last_successful_update(row.lastSuccessfulUpdate);
        ready = ready && row.available;
        into[row.*name] = std::move(state);
    }
}
} // namespace

httpsrv::Handler getStatus(const std::shared_ptr<cm::sync::ICMSync>& contentSync,
                           const std::shared_ptr<ioc::sync::IIocSync>& iocSync,
                           const std::shared_ptr<::geo::IManager>& geoManager)
{
    return [weakContent = std::weak_ptr(contentSync),
            weakIoc = std::weak_ptr(iocSync),
            weakGeo = std::weak_ptr(geoManager),
            hasContent = contentSync != nullptr,
            hasIoc = iocSync != nullptr](const httplib::Request&, httplib::Response& response)
    {
        const auto content = weakContent.lock();
        const auto ioc = weakIoc.lock();
        const auto geoDbs = weakGeo.lock();
        if (!geoDbs || (hasContent && !content) || (hasIoc && !ioc))
        {
            LOG_ERROR("Status handler: one or more providers are unavailable");
            response = httplib::Response {};
            response.status = 500;
            response.set_content("Internal Server Error", "text/plain");
            return;
        }

        proto::StatusGet_Response resp;
        bool ready = hasContent && hasIoc;
        if (content)
        {
            auto& spaces = *resp.mutable_spaces();
            for (const auto& row : content->getSpacesStatus())
            {
                proto::SpaceState state;
                state.set_available(row.available);
                state.set_enabled(row.enabled);
                state.set_status(statusText(row.status));
                state.set_hash(row.hash);
                state.set_last_successful_update(row.lastSuccessfulUpdate);
                // A disabled space never holds the engine back.
                if (row.enabled)
                {
                    ready = ready && row.available;
                }
                spaces[row.space] = std::move(state);
            }
        }
        if (ioc)
        {
            fillResources(ioc->getSyncStatus(), &ioc::sync::IocTypeStatus::iocType, *resp.mutable_ioc(), ready);
        }
        fillResources(geoDbs->getDbStatus(), &::geo::GeoDbStatus::type, *resp.mutable_geo(), ready);

        resp.set_status(com::kelto::api::engine::OK);
        resp.set_ready(ready);
        response = okResponse(resp);
    };
}
} // namespace api::status::handlers
