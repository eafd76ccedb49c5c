// The router routes: post, delete, reload, priority, get and the table with uptimes.
#include <api/router/handlers.hpp>

#include <variant>

#include <httplib.h>

#include <api/proto/namedRequest.hpp>
#include <api/proto/postedEntry.hpp>
#include <base/name.hpp>
#include <cmstore/icmstore.hpp>
#include <router.pb.h>
#include <router/iRouterAPI.hpp>

namespace api::router::handlers
{
namespace
{
namespace eng = com::kelto::api::engine;
namespace proto = com::kelto::api::engine::router;
using RouterAPI = ::router::IRouterAPI;

// Seconds since the route was enabled; 0 when the clock reads earlier than that.
std::uint32_t secondsSince(std::int64_t now, std::int64_t since)
{
    if (now <= since)
    {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now - since));
}

proto::Entry toMessage(const ::router::prod::Entry& entry, std::int64_t now)
{
    proto::Entry message;
    message.set_name(entry.name);
    message.set_namespaceid(entry.namespaceId.toStr());
    message.set_priority(static_cast<std::uint32_t>(entry.priority));
    if (entry.description)
    {
        message.set_description(*entry.description);
    }
    switch (entry.state)
    {
        case ::router::State::ENABLED:
            message.set_entry_status(proto::ENABLED);
            message.set_uptime(secondsSince(now, entry.lastUpdate));
            break;
        case ::router::State::DISABLED:
            // A disabled route has no uptime.
            message.set_entry_status(proto::DISABLED);
            message.set_uptime(0);
            break;
        default:
            message.set_entry_status(proto::STATE_UNKNOWN);
            message.set_uptime(secondsSince(now, entry.lastUpdate));
            break;
    }
    return message;
}

} // namespace

httpsrv::Handler routePost(const std::shared_ptr<RouterAPI>& router)
{
    // The name is checked as the other route handlers check it, or the route could never be addressed.
    return postedEntryHandler<proto::RoutePost_Request, cm::store::NamespaceId>(
        router,
        "route",
        [](const proto::RoutePost_Request& req) { return req.has_route(); },
        [](const proto::RoutePost_Request& req) { return req.route(); },
        "namespace",
        "id",
        [](RouterAPI& api, const proto::EntryPost& posted, PostedEntry<cm::store::NamespaceId> parts)
        {
            return api.postEntry({std::move(parts.name),
                                  std::move(parts.namespaceId),
                                  posted.priority(),
                                  std::move(parts.description)});
        });
}

httpsrv::Handler routeDelete(const std::shared_ptr<RouterAPI>& router)
{
    return namedRequestHandler<proto::RouteDelete_Request>(router,
                                              [](RouterAPI& api, const auto&, const std::string& name)
                                              { return api.deleteEntry(name); });
}

httpsrv::Handler routeReload(const std::shared_ptr<RouterAPI>& router)
{
    return namedRequestHandler<proto::RouteReload_Request>(router,
                                              [](RouterAPI& api, const auto&, const std::string& name)
                                              { return api.reloadEntry(name); });
}

httpsrv::Handler routePatchPriority(const std::shared_ptr<RouterAPI>& router)
{
    return namedRequestHandler<proto::RoutePatchPriority_Request>(
        router,
        [](RouterAPI& api, const proto::RoutePatchPriority_Request& req, const std::string& name)
        { return api.changeEntryPriority(name, req.priority()); });
}

httpsrv::Handler routeGet(const std::shared_ptr<RouterAPI>& router,
                          const std::shared_ptr<cm::store::ICMStore>& store,
                          portald::common::SystemClock clock)
{
    (void)store;
    return namedGetHandler<proto::RouteGet_Request, proto::RouteGet_Response>(
        router,
        [](const RouterAPI& api, const std::string& name) { return api.getEntry(name); },
        [clock = std::move(clock)](proto::RouteGet_Response& resp, const ::router::prod::Entry& entry)
        { *resp.mutable_route() = toMessage(entry, portald::common::epochSeconds(clock())); });
}

httpsrv::Handler tableGet(const std::shared_ptr<RouterAPI>& router,
                          const std::shared_ptr<cm::store::ICMStore>& store,
                          portald::common::SystemClock clock)
{
    (void)store;
    return [weak = std::weak_ptr(router), clock = std::move(clock)](const httplib::Request& request,
                                                                    httplib::Response& response)
    {
        using Resp = proto::TableGet_Response;
        auto locked = lockHandlerAndParse<proto::TableGet_Request, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto entries = std::get<0>(locked).second->getEntries();
        const auto now = portald::common::epochSeconds(clock());
        Resp resp;
        resp.set_status(eng::OK);
        for (const auto& entry : entries)
        {
            *resp.add_table() = toMessage(entry, now);
        }
        response = okResponse(resp);
    };
}
} // namespace api::router::handlers
