#include <api/tester/handlers.hpp>

#include <variant>

#include <httplib.h>

#include <api_proto/namedRequest.hpp>
#include <base/name.hpp>
#include <cmstore/icmstore.hpp>
#include <router/iTesterAPI.hpp>
#include <tester.pb.h>

namespace api::tester::handlers
{
namespace
{
namespace eng = com::kelto::api::engine;
namespace proto = com::kelto::api::engine::tester;
using Generic = eng::GenericStatus_Response;
using TesterAPI = ::router::ITesterAPI;

proto::Session toMessage(const ::router::test::Entry& entry)
{
    proto::Session session;
    session.set_name(entry.name);
    session.set_namespaceid(entry.namespaceId.toStr());
    session.set_lifetime(static_cast<std::uint32_t>(entry.lifetime));
    if (entry.description)
    {
        session.set_description(*entry.description);
    }
    switch (entry.state)
    {
        case ::router::State::ENABLED: session.set_entry_status(proto::ENABLED); break;
        case ::router::State::DISABLED: session.set_entry_status(proto::DISABLED); break;
        default: session.set_entry_status(proto::STATE_UNKNOWN); break;
    }
    session.set_last_use(static_cast<std::uint32_t>(entry.lastUse));
    return session;
}

} // namespace

httpsrv::Handler sessionPost(const std::shared_ptr<TesterAPI>& tester)
{
    return [weak = std::weak_ptr(tester)](const httplib::Request& request, httplib::Response& response)
    {
        auto locked = lockHandlerAndParse<proto::SessionPost_Request, Generic>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, api] = std::get<0>(locked);
        auto session = checkedField<proto::SessionPost, Generic>(
            req.has_session(), [&req] { return req.session(); }, "session", "session");
        if (auto* refused = std::get_if<httplib::Response>(&session))
        {
            response = std::move(*refused);
            return;
        }
        const auto& posted = std::get<proto::SessionPost>(session);
        auto namespaceId = checkedField<cm::store::NamespaceId, Generic>(
            true, [&posted] { return cm::store::NamespaceId(posted.namespaceid()); }, "policy", "name");
        if (auto* refused = std::get_if<httplib::Response>(&namespaceId))
        {
            response = std::move(*refused);
            return;
        }
        // Checked as delete and reload check it, or the session could never be removed.
        auto name = checkedName<Generic>(posted.name());
        if (auto* refused = std::get_if<httplib::Response>(&name))
        {
            response = std::move(*refused);
            return;
        }

        ::router::test::EntryPost entry {std::move(std::get<std::string>(name)),
                                         std::move(std::get<cm::store::NamespaceId>(namespaceId)),
                                         std::nullopt,
                                         posted.lifetime()};
        if (posted.has_description() && !posted.description().empty())
        {
            entry.description = posted.description();
        }
        response = genericStatusResponse(api->postTestEntry(entry));
    };
}

httpsrv::Handler sessionDelete(const std::shared_ptr<TesterAPI>& tester)
{
    return namedRequestHandler<proto::SessionDelete_Request>(
        tester, [](TesterAPI& api, const auto&, const std::string& name) { return api.deleteTestEntry(name); });
}

httpsrv::Handler sessionReload(const std::shared_ptr<TesterAPI>& tester)
{
    return namedRequestHandler<proto::SessionReload_Request>(
        tester, [](TesterAPI& api, const auto&, const std::string& name) { return api.reloadTestEntry(name); });
}

httpsrv::Handler sessionGet(const std::shared_ptr<TesterAPI>& tester, const std::shared_ptr<cm::store::ICMStore>& store)
{
    (void)store;
    return [weak = std::weak_ptr(tester)](const httplib::Request& request, httplib::Response& response)
    {
        using Resp = proto::SessionGet_Response;
        auto locked = lockHandlerAndParse<proto::SessionGet_Request, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, api] = std::get<0>(locked);
        auto entry = api->getTestEntry(req.name());
        if (auto* error = std::get_if<base::Error>(&entry))
        {
            response = badRequestResponse<Resp>(error->message);
            return;
        }
        Resp resp;
        resp.set_status(eng::OK);
        *resp.mutable_session() = toMessage(std::get<::router::test::Entry>(entry));
        response = okResponse(resp);
    };
}

httpsrv::Handler tableGet(const std::shared_ptr<TesterAPI>& tester, const std::shared_ptr<cm::store::ICMStore>& store)
{
    (void)store;
    return [weak = std::weak_ptr(tester)](const httplib::Request& request, httplib::Response& response)
    {
        using Resp = proto::TableGet_Response;
        auto locked = lockHandlerAndParse<proto::TableGet_Request, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        Resp resp;
        resp.set_status(eng::OK);
        for (const auto& entry : std::get<0>(locked).second->getTestEntries())
        {
            *resp.add_sessions() = toMessage(entry);
        }
        response = okResponse(resp);
    };
}
} // namespace api::tester::handlers
