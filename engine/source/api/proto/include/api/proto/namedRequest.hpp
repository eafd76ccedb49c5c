// Handler templates for requests addressing an entry by a resource name.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <base/name.hpp>

#include <api/proto/request.hpp>

namespace api
{
// The full form of a resource name (parts joined by "/"), or the 400 answer
// "Invalid name: {}" with the name's error.
template<StatusAnswer Resp>
std::variant<std::string, httplib::Response> checkedName(const std::string& text)
{
    auto name = checkedField<base::Name, Resp>(
        true, [&text] { return base::Name(text); }, "name", "name");
    if (auto* refused = std::get_if<httplib::Response>(&name))
    {
        return std::move(*refused);
    }
    return std::get<base::Name>(name).fullName();
}

// A handler of a request whose `name` must be a resource name: `call` gets the
// service, the request and the name's full form and returns an optional error.
// Answers are GenericStatus_Response.
template<typename Req, typename Svc, typename Call>
auto namedRequestHandler(const std::shared_ptr<Svc>& service, Call call)
{
    using Resp = com::kelto::api::engine::GenericStatus_Response;
    return [weak = std::weak_ptr(service), call](const httplib::Request& request, httplib::Response& response)
    {
        auto locked = lockHandlerAndParse<Req, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, svc] = std::get<0>(locked);
        auto name = checkedName<Resp>(req.name());
        if (auto* refused = std::get_if<httplib::Response>(&name))
        {
            response = std::move(*refused);
            return;
        }
        response = genericStatusResponse(call(*svc, req, std::get<std::string>(name)));
    };
}

// A handler that answers one entry looked up by the request's `name` as given: `get`
// gets the service and the name and returns the entry or its error (the 400 answer),
// `fill` puts the entry into the OK answer.
template<typename Req, StatusAnswer Resp, typename Svc, typename Get, typename Fill>
auto namedGetHandler(const std::shared_ptr<Svc>& service, Get get, Fill fill)
{
    return [weak = std::weak_ptr(service), get, fill](const httplib::Request& request, httplib::Response& response)
    {
        auto locked = lockHandlerAndParse<Req, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, svc] = std::get<0>(locked);
        auto entry = get(*svc, req.name());
        if (auto* error = std::get_if<base::Error>(&entry))
        {
            response = badRequestResponse<Resp>(error->message);
            return;
        }
        Resp resp;
        resp.set_status(com::kelto::api::engine::OK);
        fill(resp, std::get<0>(entry));
        response = okResponse(resp);
    };
}
} // namespace api
