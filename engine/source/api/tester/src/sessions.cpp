// The tester session routes: post, delete, reload, get and the session table.
#include <api/tester/handlers.hpp>

#include <variant>

#include <httplib.h>

#include <api/proto/namedRequest.hpp>
#include <api/proto/postedEntry.hpp>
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
using TesterAPI = ::router::ITesterAPI;

// Shared by the get and table routes, so an entry reads the same in both answers.
proto::Session toMessage(const ::router::test::Entry& entry)
{
    proto::Session session;
    session.set_name(entry.name);
    session.set_namespaceid(entry.namespaceId.toStr());
    session.set_lifetime(static_cast<std::uint32_t>(entry.lifetime));
    // An entry without a description leaves the field unset instead of sending an empty text.
    if (entry.description)
    {
        session.set_description(*entry.description);
    }
    // A state other than the two named ones is still answered, as STATE_UNKNOWN.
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
    // The name is checked as delete and reload check it, or the session could never be removed.
    return postedEntryHandler<proto::SessionPost_Request, cm::store::NamespaceId>(
        tester,
        "session",
        [](const proto::SessionPost_Request& req) { return req.has_session(); },
        [](const proto::SessionPost_Request& req) { return req.session(); },
        "policy",
        "name",
        [](TesterAPI& api, const proto::SessionPost& posted, PostedEntry<cm::store::NamespaceId> parts)
        {
            // The name comes from the checked parts, not from the posted message: a post of "/s1/"
            // is stored as "s1". The lifetime is the one value read from the message itself.
            return api.postTestEntry({std::move(parts.name),
                                      std::move(parts.namespaceId),
                                      std::move(parts.description),
                                      posted.lifetime()});
        });
}

// The name reaches the lambda already checked and cleaned, so "/s1" removes the session "s1".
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
    // Unlike delete and reload, the name is looked up as sent: "/s1" does not find "s1". The
    // second lambda turns a found entry into the answer; a failed lookup is answered with its
    // error text.
    return namedGetHandler<proto::SessionGet_Request, proto::SessionGet_Response>(
        tester,
        [](const TesterAPI& api, const std::string& name) { return api.getTestEntry(name); },
        [](proto::SessionGet_Response& resp, const ::router::test::Entry& entry)
        { *resp.mutable_session() = toMessage(entry); });
}

httpsrv::Handler tableGet(const std::shared_ptr<TesterAPI>& tester, const std::shared_ptr<cm::store::ICMStore>& store)
{
    (void)store;
    // The weak pointer keeps the route from prolonging the tester's life; once the last owner lets
    // go, a request is answered with an error.
    return [weak = std::weak_ptr(tester)](const httplib::Request& request, httplib::Response& response)
    {
        using Resp = proto::TableGet_Response;
        auto locked = lockHandlerAndParse<proto::TableGet_Request, Resp>(request, weak);
        // A response in the variant means that locking or parsing failed and the answer is ready.
        // Returning here is required, as std::get<0> below would throw on that alternative.
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        Resp resp;
        // Set before the loop, so an empty table also answers OK.
        resp.set_status(eng::OK);
        for (const auto& entry : std::get<0>(locked).second->getTestEntries())
        {
            *resp.add_sessions() = toMessage(entry);
        }
        response = okResponse(resp);
    };
}
} // namespace api::tester::handlers
