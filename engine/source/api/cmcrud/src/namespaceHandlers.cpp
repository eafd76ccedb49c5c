// The namespace routes (list, create, delete, import) and the policy upsert and delete.
#include <api/cmcrud/handlers.hpp>

#include <api/proto/namedRequest.hpp>
#include <crud.pb.h>

#include "contentRequest.hpp"

namespace api::cmcrud::handlers
{
namespace
{
namespace proto = com::kelto::api::engine::content;
using Generic = com::kelto::api::engine::GenericStatus_Response;
using cm::store::NamespaceId;
using detail::Crud;

// A route whose only field is `space`: one call of the service on the namespace.
template<typename Req, typename Call>
httpsrv::Handler onNamespace(const std::shared_ptr<Crud>& crud, Call call)
{
    // The handler outlives this function, so call is copied into it. The NamespaceId is built
    // inside failureOf, so an exception from its constructor is answered like one from the
    // service.
    return detail::withSpace<Req, Generic>(
        crud,
        [call](const httplib::Request&, const Req& req, Crud& service)
        { return genericStatusResponse(detail::failureOf([&] { call(service, NamespaceId(req.space())); })); });
}
} // namespace

httpsrv::Handler namespaceList(std::shared_ptr<cm::crud::ICrudService> crud)
{
    // The request names no space, so this route uses the common start directly instead of
    // withSpace and has to pass on a finished answer itself.
    return [weak = std::weak_ptr(crud)](const httplib::Request& request, httplib::Response& response)
    {
        using Resp = proto::namespaceGet_Response;
        auto locked = lockHandlerAndParse<proto::namespaceGet_Request, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        // Refers into locked, which holds the strong pointer and so keeps the service alive until
        // the handler returns.
        const auto& service = std::get<0>(locked).second;
        Resp resp;
        // Names go straight into the reply; if a later step throws, the catch drops those already
        // added, so an error never carries a partial list.
        try
        {
            for (const auto& id : service->listNamespaces())
            {
                resp.add_spaces(id.toStr());
            }
            resp.set_status(com::kelto::api::engine::OK);
        }
        catch (const std::exception& e)
        {
            // A failed listing is still answered 200.
            resp.clear_spaces();
            resp.set_status(com::kelto::api::engine::ERROR);
            resp.set_error(e.what());
        }
        response = okResponse(resp);
    };
}

// The lambda runs after withSpace has refused an empty space, and a failure of the service reaches
// the client as the answer's text.
httpsrv::Handler namespaceCreate(std::shared_ptr<cm::crud::ICrudService> crud)
{
    return onNamespace<proto::namespacePost_Request>(crud,
                                                     [](Crud& service, const NamespaceId& id) { service.createNamespace(id); });
}

httpsrv::Handler namespaceDelete(std::shared_ptr<cm::crud::ICrudService> crud)
{
    return onNamespace<proto::namespaceDelete_Request>(crud,
                                                       [](Crud& service, const NamespaceId& id) { service.deleteNamespace(id); });
}

httpsrv::Handler policyDelete(std::shared_ptr<cm::crud::ICrudService> crud)
{
    // A policy is addressed by its namespace alone, which is why its delete fits the same helper
    // as the namespace routes.
    return onNamespace<proto::policyDelete_Request>(crud,
                                                    [](Crud& service, const NamespaceId& id) { service.deletePolicy(id); });
}

httpsrv::Handler namespaceImport(std::shared_ptr<cm::crud::ICrudService> crud)
{
    using Req = proto::namespaceImport_Request;
    return detail::withSpace<Req, Generic>(
        crud,
        [](const httplib::Request&, const Req& req, Crud& service)
        {
            // Here the content is a string field holding JSON text. It is handed to the service as
            // it came, and just the empty text is refused at this point.
            if (req.jsoncontent().empty())
            {
                return badRequestResponse<Generic>("Field /jsonContent cannot be empty");
            }
            // Just the warnings of the import result go into the answer; an exception becomes the
            // error alternative, which keptAnswer turns into a failure reply.
            return detail::keptAnswer(detail::outcomeOf(
                [&] { return service.importNamespace(NamespaceId(req.space()), req.jsoncontent(), req.force(), "").warnings; }));
        });
}

httpsrv::Handler policyUpsert(std::shared_ptr<cm::crud::ICrudService> crud)
{
    using Req = proto::policyPost_Request;
    return detail::withSpace<Req, Generic>(
        crud,
        [](const httplib::Request& request, const Req& req, Crud& service)
        {
            // Unlike in the import, jsonContent is a message field here, so the test asks for its
            // presence and not for an empty text.
            if (!req.has_jsoncontent())
            {
                return badRequestResponse<Generic>("Field /jsonContent cannot be empty");
            }
            // A protobuf Struct holds every number as a double, so 5 and 5.0 would look the same;
            // the policy is therefore read from the request itself.
            auto document = detail::objectAtPointer<Generic>(request, "/jsonContent");
            if (auto* refused = std::get_if<httplib::Response>(&document))
            {
                // Returned before the service is called, so a content that is missing or no object
                // changes nothing.
                return std::move(*refused);
            }
            // failureOf runs the lambda before it returns, so capturing the local document and req
            // by reference is enough.
            return genericStatusResponse(detail::failureOf(
                [&] { service.upsertPolicy(NamespaceId(req.space()), std::get<json::Json>(document)); }));
        });
}
} // namespace api::cmcrud::handlers
