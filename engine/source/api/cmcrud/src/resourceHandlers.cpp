// The resource routes: list, get, upsert, delete and validate, with the type and size checks.
#include <api/cmcrud/handlers.hpp>

#include <algorithm>
#include <optional>

#include <api/proto/namedRequest.hpp>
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
    // OUTPUT is a known type that validation does not take, so it is turned into UNDEFINED and
    // gets the same refusal as unknown text. List and upsert pass false and keep it.
    return validation && type == ResourceType::OUTPUT ? ResourceType::UNDEFINED : type;
}

template<StatusAnswer Resp>
httplib::Response tooLarge(const std::string& text)
{
    // Borrows the error body of a 400 and changes the status alone, so a 413 has the same JSON
    // shape as the other refusals.
    auto answer = badRequestResponse<Resp>(text);
    answer.status = PAYLOAD_TOO_LARGE;
    return answer;
}
} // namespace

httpsrv::Handler resourceList(std::shared_ptr<cm::crud::ICrudService> crud)
{
    using Req = proto::resourceList_Request;
    using Resp = proto::resourceList_Response;
    return detail::withSpace<Req, Resp>(
        crud,
        [](const httplib::Request&, const Req& req, detail::Crud& service)
        {
            // Tested apart from the lookup so that a missing type and an unknown one get different
            // messages.
            if (req.type().empty())
            {
                return badRequestResponse<Resp>("Field /type is required");
            }
            const auto type = typeOf(req.type(), false);
            if (type == ResourceType::UNDEFINED)
            {
                return badRequestResponse<Resp>("Unsupported value for /type");
            }
            Resp resp;
            try
            {
                // The NamespaceId is built inside the try block, so a malformed space such as
                // "n-1" is answered like a failed listing: 200 with status ERROR, not 400.
                for (const auto& [uuid, name] : service.listResources(cm::store::NamespaceId(req.space()), type))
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
            return okResponse(resp);
        });
}

httpsrv::Handler resourceGet(std::shared_ptr<cm::crud::ICrudService> crud)
{
    using Req = proto::resourceGet_Request;
    using Resp = proto::resourceGet_Response;
    return detail::withSpace<Req, Resp>(
        crud,
        [](const httplib::Request&, const Req& req, detail::Crud& service)
        {
            // Failures in here are answered 200 with status ERROR. A missing or malformed uuid
            // gets a 400 instead, as it is refused before this body runs.
            try
            {
                // Built by hand so the document keeps its JSON types.
                json::Json answer;
                // Set before the document so that "status" comes first in the text sent.
                answer.setString("OK", "/status");
                // A protobuf Struct stores numbers as doubles, so going through Resp would lose
                // the difference between 80 and 80.0.
                answer.set("/jsonContent", service.getResourceByUUID(cm::store::NamespaceId(req.space()), req.uuid()));
                httplib::Response response;
                response.status = 200;
                response.set_content(answer.str(), "application/json");
                return response;
            }
            catch (const std::exception& e)
            {
                Resp resp;
                resp.set_status(ERROR);
                resp.set_error(e.what());
                return okResponse(resp);
            }
        });
}

httpsrv::Handler resourceUpsert(std::shared_ptr<cm::crud::ICrudService> crud)
{
    using Req = proto::resourcePost_Request;
    return detail::withSpace<Req, Generic>(
        crud,
        [](const httplib::Request& request, const Req& req, detail::Crud& service)
        {
            if (req.type().empty())
            {
                return badRequestResponse<Generic>("Field /type is required");
            }
            // Presence is checked before the type's value.
            if (!req.has_jsoncontent())
            {
                return badRequestResponse<Generic>("Field /jsonContent cannot be empty");
            }
            // Upsert passes false, so it takes OUTPUT, which the validation route refuses.
            const auto type = typeOf(req.type(), false);
            if (type == ResourceType::UNDEFINED)
            {
                return badRequestResponse<Generic>("Unsupported value for /type");
            }
            // Read again from the raw body, not from req: the Struct parsed there has already
            // turned integers into doubles. An empty object counts as present above and goes on to
            // the service.
            auto document = detail::objectAtPointer<Generic>(request, "/jsonContent");
            if (auto* refused = std::get_if<httplib::Response>(&document))
            {
                // `refused` points into the local variant, so its response is moved out, not
                // copied.
                return std::move(*refused);
            }
            // upsertResource returns warnings on success, for instance about dropped members, so
            // this route uses outcomeOf and keptAnswer where delete needs just the failure. The
            // NamespaceId is built inside the callable, so its exception takes the same path as
            // the service's.
            return detail::keptAnswer(detail::outcomeOf(
                [&] { return service.upsertResource(cm::store::NamespaceId(req.space()), type, std::get<json::Json>(document)); }));
        });
}

httpsrv::Handler resourceDelete(std::shared_ptr<cm::crud::ICrudService> crud)
{
    using Req = proto::resourceDelete_Request;
    return detail::withSpace<Req, Generic>(
        crud,
        [](const httplib::Request&, const Req& req, detail::Crud& service)
        {
            // deleteResourceByUUID has no result to pass on, so the answer depends on whether the
            // callable throws.
            return genericStatusResponse(detail::failureOf(
                [&] { service.deleteResourceByUUID(cm::store::NamespaceId(req.space()), req.uuid()); }));
        });
}

httpsrv::Handler resourceValidate(std::shared_ptr<cm::crud::ICrudService> crud,
                                  std::int64_t resourceLimit,
                                  std::int64_t kvdbLimit)
{
    // Does not go through withSpace, since validation has no space; it therefore locks the service
    // and parses the body itself. A limit of zero or less means no limit.
    return [weak = std::weak_ptr(crud), resourceLimit, kvdbLimit](const httplib::Request& request,
                                                                   httplib::Response& response)
    {
        // Locked ahead of the size checks, so a released service gives 500 even for an oversized
        // body. The shared pointer keeps it alive for the rest of the request.
        const auto service = weak.lock();
        if (!service)
        {
            response = serverErrorResponse<Generic>("Error: Handler is not initialized");
            return;
        }
        // Both limits are measured against the whole request body, including the type and any
        // ignored members, not against the resource alone. The cast keeps the comparisons signed.
        const auto size = static_cast<std::int64_t>(request.body.size());
        // Refused by size alone, before any parse.
        if (resourceLimit > 0 && kvdbLimit > 0 && size > std::max(resourceLimit, kvdbLimit))
        {
            // The type is not known yet, so the larger limit applies: with 50000 and 100000, a
            // body of 100001 bytes stops here and one of 60000 goes on. If either limit is off,
            // some type is unlimited and this check is skipped.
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
        // Unlike upsert's /jsonContent, an empty object is refused here just like a missing one.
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
        // The second, stricter check: a 60000-byte body passes the check above with limits 50000
        // and 100000, then is refused as a decoder and accepted as a kvdb. Exactly the limit is
        // still allowed.
        const auto limit = type == ResourceType::KVDB ? kvdbLimit : resourceLimit;
        if (limit > 0 && size > limit)
        {
            response = tooLarge<Generic>("Request body exceeds maximum allowed size of " + std::to_string(limit)
                                         + " bytes for type '" + req.type() + "'");
            return;
        }
        // Taken from the raw body to keep integers as integers, which the Struct in req cannot do.
        auto document = jsonAtPointer(request, "/resource", "Field /resource cannot be empty");
        if (auto* error = std::get_if<std::string>(&document))
        {
            response = badRequestResponse<Generic>(*error);
            return;
        }
        // No namespace is involved and nothing is stored; warnings and failures take the same form
        // as in upsert.
        response = detail::keptAnswer(
            detail::outcomeOf([&] { return service->validateResource(type, std::get<json::Json>(document)); }));
    };
}
} // namespace api::cmcrud::handlers
