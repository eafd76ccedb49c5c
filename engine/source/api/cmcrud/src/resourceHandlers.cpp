#include <api/cmcrud/handlers.hpp>

#include <algorithm>
#include <optional>

#include <api_proto/namedRequest.hpp>
#include <cmstore/dataType/identifier.hpp>
#include <crud.pb.h>

#include "contentRequest.hpp"

namespace api::cmcrud::handlers
{
namespace
{
namespace proto = com::kelto::api::engine::content;
using Generic = com::kelto::api::engine::GenericStatus_Response;
using cm::store::ResourceType;
using com::kelto::api::engine::ERROR;
using com::kelto::api::engine::OK;

constexpr int PAYLOAD_TOO_LARGE = 413;

// Exact, case-sensitive type text; UNDEFINED when the route does not take it.
ResourceType typeOf(const std::string& text, bool validation)
{
    const auto type = cm::store::resourceTypeFromString(text);
    return validation && type == ResourceType::OUTPUT ? ResourceType::UNDEFINED : type;
}

// The checks of get and delete on `space` and `uuid`.
template<typename Req, StatusAnswer Resp>
detail::Locked<Req> lockWithUuid(const httplib::Request& request, const std::weak_ptr<detail::Crud>& crud)
{
    auto locked = detail::lockWithSpace<Req, Resp>(request, crud);
    if (auto* parsed = std::get_if<0>(&locked))
    {
        const auto& uuid = parsed->first.uuid();
        if (uuid.empty())
        {
            return badRequestResponse<Resp>("Field /uuid cannot be empty");
        }
        if (!cm::store::isValidIdentifier(uuid))
        {
            return badRequestResponse<Resp>("Field /uuid is not a valid identifier");
        }
    }
    return locked;
}

template<StatusAnswer Resp>
httplib::Response tooLarge(const std::string& text)
{
    auto answer = badRequestResponse<Resp>(text);
    answer.status = PAYLOAD_TOO_LARGE;
    return answer;
}
} // namespace

httpsrv::Handler resourceList(std::shared_ptr<cm::crud::ICrudService> crud)
{
    return [weak = std::weak_ptr(crud)](const httplib::Request& request, httplib::Response& response)
    {
        using Resp = proto::resourceList_Response;
        auto locked = detail::lockWithSpace<proto::resourceList_Request, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, service] = std::get<0>(locked);
        if (req.type().empty())
        {
            response = badRequestResponse<Resp>("Field /type is required");
            return;
        }
        const auto type = typeOf(req.type(), false);
        if (type == ResourceType::UNDEFINED)
        {
            response = badRequestResponse<Resp>("Unsupported value for /type");
            return;
        }
        Resp resp;
        try
        {
            for (const auto& [uuid, name] : service->listResources(cm::store::NamespaceId(req.space()), type))
            {
                auto* summary = resp.add_resources();
                summary->set_uuid(uuid);
                summary->set_name(name);
            }
            resp.set_status(OK);
        }
        catch (const std::exception& e)
        {
            // A failed listing is still answered 200.
            resp.clear_resources();
            resp.set_status(ERROR);
            resp.set_error(e.what());
        }
        response = okResponse(resp);
    };
}

httpsrv::Handler resourceGet(std::shared_ptr<cm::crud::ICrudService> crud)
{
    return [weak = std::weak_ptr(crud)](const httplib::Request& request, httplib::Response& response)
    {
        using Resp = proto::resourceGet_Response;
        auto locked = lockWithUuid<proto::resourceGet_Request, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, service] = std::get<0>(locked);
        try
        {
            // Built by hand so the document keeps its JSON types.
            json::Json answer;
            answer.setString("OK", "/status");
            answer.set("/jsonContent", service->getResourceByUUID(cm::store::NamespaceId(req.space()), req.uuid()));
            response = httplib::Response {};
            response.status = 200;
            response.set_content(answer.str(), "application/json");
        }
        catch (const std::exception& e)
        {
            Resp resp;
            resp.set_status(ERROR);
            resp.set_error(e.what());
            response = okResponse(resp);
        }
    };
}

httpsrv::Handler resourceUpsert(std::shared_ptr<cm::crud::ICrudService> crud)
{
    return [weak = std::weak_ptr(crud)](const httplib::Request& request, httplib::Response& response)
    {
        auto locked = detail::lockWithSpace<proto::resourcePost_Request, Generic>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, service] = std::get<0>(locked);
        if (req.type().empty())
        {
            response = badRequestResponse<Generic>("Field /type is required");
            return;
        }
        // Presence is checked before the type's value.
        if (!req.has_jsoncontent())
        {
            response = badRequestResponse<Generic>("Field /jsonContent cannot be empty");
            return;
        }
        const auto type = typeOf(req.type(), false);
        if (type == ResourceType::UNDEFINED)
        {
            response = badRequestResponse<Generic>("Unsupported value for /type");
            return;
        }
        auto document = detail::objectAtPointer<Generic>(request, "/jsonContent");
        if (auto* refused = std::get_if<httplib::Response>(&document))
        {
            response = std::move(*refused);
            return;
        }
        response = genericStatusResponse(detail::failureOf(
            [&, &service = service] {
                service->upsertResource(
                    cm::store::NamespaceId(req.space()), type, std::get<json::Json>(document));
            }));
    };
}

httpsrv::Handler resourceDelete(std::shared_ptr<cm::crud::ICrudService> crud)
{
    return [weak = std::weak_ptr(crud)](const httplib::Request& request, httplib::Response& response)
    {
        auto locked = lockWithUuid<proto::resourceDelete_Request, Generic>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, service] = std::get<0>(locked);
        response = genericStatusResponse(detail::failureOf(
            [&, &service = service]
            { service->deleteResourceByUUID(cm::store::NamespaceId(req.space()), req.uuid()); }));
    };
}

httpsrv::Handler resourceValidate(std::shared_ptr<cm::crud::ICrudService> crud,
                                  std::int64_t resourceLimit,
                                  std::int64_t kvdbLimit)
{
    return [weak = std::weak_ptr(crud), resourceLimit, kvdbLimit](const httplib::Request& request,
                                                                   httplib::Response& response)
    {
        const auto service = weak.lock();
        if (!service)
        {
            response = serverErrorResponse<Generic>("Error: Handler is not initialized");
            return;
        }
        const auto size = static_cast<std::int64_t>(request.body.size());
        // Refused by size alone, before any parse.
        if (resourceLimit > 0 && kvdbLimit > 0 && size > std::max(resourceLimit, kvdbLimit))
        {
            response = tooLarge<Generic>("Request body exceeds maximum allowed document size of "
                                         + std::to_string(std::max(resourceLimit, kvdbLimit)) + " bytes");
            return;
        }
        auto parsed = parseRequestBody<proto::resourceValidate_Request, Generic>(request);
        if (auto* finished = std::get_if<httplib::Response>(&parsed))
        {
            response = std::move(*finished);
            return;
        }
        const auto& req = std::get<proto::resourceValidate_Request>(parsed);
        if (req.type().empty())
        {
            response = badRequestResponse<Generic>("Field /type is required");
            return;
        }
        if (!req.has_resource() || req.resource().fields().empty())
        {
            response = badRequestResponse<Generic>("Field /resource cannot be empty");
            return;
        }
        const auto type = typeOf(req.type(), true);
        if (type == ResourceType::UNDEFINED)
        {
            response = badRequestResponse<Generic>("Unsupported value for /type");
            return;
        }
        const auto limit = type == ResourceType::KVDB ? kvdbLimit : resourceLimit;
        if (limit > 0 && size > limit)
        {
            response = tooLarge<Generic>("Request body exceeds maximum allowed size of " + std::to_string(limit)
                                         + " bytes for type '" + req.type() + "'");
            return;
        }
        auto document = jsonAtPointer(request, "/resource", "Field /resource cannot be empty");
        if (auto* error = std::get_if<std::string>(&document))
        {
            response = badRequestResponse<Generic>(*error);
            return;
        }
        response = genericStatusResponse(
            detail::failureOf([&] { service->validateResource(type, std::get<json::Json>(document)); }));
    };
}
} // namespace api::cmcrud::handlers
