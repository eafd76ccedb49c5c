// Request parsing for the handlers: the body into its message, the service locked first,
// and one field checked into its domain value.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <base/utils/stringUtils.hpp>

#include <api/proto/responses.hpp>

namespace api
{
// Parse failures quote at most this much of the parser's text.
inline constexpr std::size_t kParseErrorLimit = 256;

// An empty body stands for the request with every field at its default.
template<typename Req, StatusAnswer Resp>
std::variant<Req, httplib::Response> parseRequestBody(const httplib::Request& request)
{
    if (request.body.empty())
    {
        return Req {};
    }
    auto parsed = jsonToMessage<Req>(request.body);
    if (auto* error = std::get_if<base::Error>(&parsed))
    {
        return badRequestResponse<Resp>("Failed to parse protobuff json request: "
                                        + base::utils::string::truncateWithSize(error->message, kParseErrorLimit));
    }
    return std::move(std::get<Req>(parsed));
}

// The service is locked before the body is looked at, so a vanished service
// answers 500 whatever the body holds.
template<typename Req, StatusAnswer Resp, typename Svc>
std::variant<std::pair<Req, std::shared_ptr<Svc>>, httplib::Response>
lockHandlerAndParse(const httplib::Request& request, const std::weak_ptr<Svc>& handler)
{
    auto service = handler.lock();
    if (!service)
    {
        return serverErrorResponse<Resp>("Error: Handler is not initialized");
    }
    auto parsed = parseRequestBody<Req, Resp>(request);
    if (auto* answer = std::get_if<httplib::Response>(&parsed))
    {
        return std::move(*answer);
    }
    return std::pair<Req, std::shared_ptr<Svc>> {std::move(std::get<Req>(parsed)), std::move(service)};
}

// One request field through the getter that converts it to its domain value.
template<typename T, StatusAnswer Resp, typename Getter>
std::variant<T, httplib::Response>
checkedField(bool present, Getter&& getter, std::string_view field, std::string_view qualifier)
{
    if (!present)
    {
        return badRequestResponse<Resp>("Missing /" + std::string(field));
    }
    try
    {
        return T(std::forward<Getter>(getter)());
    }
    catch (const std::exception& e)
    {
        std::string label(field);
        if (field != qualifier)
        {
            label.append(" ").append(qualifier);
        }
        return badRequestResponse<Resp>("Invalid " + label + ": " + e.what());
    }
}
} // namespace api
