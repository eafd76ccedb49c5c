// What the content handlers share: locking the service for a request, the `space` and
// `uuid` checks, failure texts, the answer naming dropped members and reading a document with its JSON types kept.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <httplib.h>

#include <api/proto/jsonAtPointer.hpp>
#include <api/proto/request.hpp>
#include <base/error.hpp>
#include <cmcrud/icrudService.hpp>
#include <cmstore/dataType/identifier.hpp>
#include <httpsrv/handler.hpp>

// What the content handlers share.
namespace api::cmcrud::handlers::detail
{
using Crud = cm::crud::ICrudService;

template<typename Req>
using Locked = std::variant<std::pair<Req, std::shared_ptr<Crud>>, httplib::Response>;

// The service's failure as the answer's text.
template<typename Call>
std::optional<base::Error> failureOf(Call&& call)
{
    try
    {
        std::forward<Call>(call)();
        return std::nullopt;
    }
    catch (const std::exception& e)
    {
        return base::Error {e.what()};
    }
}

// The service's warnings, or its failure as the answer's text.
template<typename Call>
std::variant<cm::crud::Warnings, base::Error> outcomeOf(Call&& call)
{
    try
    {
        return std::forward<Call>(call)();
    }
    catch (const std::exception& e)
    {
        return base::Error {e.what()};
    }
}

// 200 with `status` OK and, when members were dropped, their texts in
// `warnings`; 400 with the failure.
httplib::Response keptAnswer(const std::variant<cm::crud::Warnings, base::Error>& outcome);

// The common start, then the refusal of an empty `space` and, for requests
// that name a resource, of a `uuid` that is empty or no identifier.
template<typename Req, StatusAnswer Resp>
Locked<Req> lockWithSpace(const httplib::Request& request, const std::weak_ptr<Crud>& crud)
{
    auto locked = lockHandlerAndParse<Req, Resp>(request, crud);
    auto* parsed = std::get_if<0>(&locked);
    if (!parsed)
    {
        return locked;
    }
    const auto& req = parsed->first;
    if (req.space().empty())
    {
        return badRequestResponse<Resp>("Field /space cannot be empty");
    }
    if constexpr (requires { req.uuid(); })
    {
        if (req.uuid().empty())
        {
            return badRequestResponse<Resp>("Field /uuid cannot be empty");
        }
        if (!cm::store::isValidIdentifier(req.uuid()))
        {
            return badRequestResponse<Resp>("Field /uuid is not a valid identifier");
        }
    }
    return locked;
}

// A route addressing a namespace: after lockWithSpace, `answer`(request, req, service) gives the reply.
template<typename Req, StatusAnswer Resp, typename Answer>
httpsrv::Handler withSpace(const std::shared_ptr<Crud>& crud, Answer answer)
{
    return [weak = std::weak_ptr(crud), answer](const httplib::Request& request, httplib::Response& response)
    {
        auto locked = lockWithSpace<Req, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, service] = std::get<0>(locked);
        response = answer(request, req, *service);
    };
}

// The document a route takes as sent: types kept, unlike the parsed Struct.
template<StatusAnswer Resp>
std::variant<json::Json, httplib::Response> objectAtPointer(const httplib::Request& request, std::string_view pointer)
{
    auto found = jsonAtPointer(request, pointer, "Field " + std::string(pointer) + " cannot be empty");
    if (auto* error = std::get_if<std::string>(&found))
    {
        return badRequestResponse<Resp>(*error);
    }
    if (!std::get<json::Json>(found).isObject())
    {
        return badRequestResponse<Resp>("Payload top-level must be an object");
    }
    return std::move(std::get<json::Json>(found));
}
} // namespace api::cmcrud::handlers::detail
