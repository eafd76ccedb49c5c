// The handlers' answers: OK, 400 and 500 with the status and error head, as JSON responses,
// and the generic status answer.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <httplib.h>

#include <api/proto/json.hpp>
#include <engine.pb.h>

namespace api
{
// Answers that carry the common head: `status` and a text `error`.
template<typename Resp>
concept StatusAnswer = requires(Resp resp, std::string text) {
    resp.set_status(com::kelto::api::engine::ERROR);
    resp.set_error(text);
};

namespace detail
{
// A complete answer with a JSON body.
httplib::Response jsonAnswer(int status, const std::string& body);

template<StatusAnswer Resp>
std::variant<std::string, base::Error> printError(std::string_view text)
{
    Resp resp;
    resp.set_status(com::kelto::api::engine::ERROR);
    resp.set_error(std::string(text));
    return messageToJson(resp);
}
} // namespace detail

// 500 with the error answer; when even that cannot be printed the exception
// leaves the handler and the server answers it.
template<StatusAnswer Resp>
httplib::Response serverErrorResponse(std::string_view text)
{
    auto printed = detail::printError<Resp>(text);
    if (auto* error = std::get_if<base::Error>(&printed))
    {
        throw std::runtime_error(error->message);
    }
    return detail::jsonAnswer(500, std::get<std::string>(printed));
}

template<StatusAnswer Resp>
httplib::Response badRequestResponse(std::string_view text)
{
    auto printed = detail::printError<Resp>(text);
    if (auto* error = std::get_if<base::Error>(&printed))
    {
        return serverErrorResponse<Resp>(error->message);
    }
    return detail::jsonAnswer(400, std::get<std::string>(printed));
}

template<StatusAnswer Resp>
httplib::Response okResponse(const Resp& resp)
{
    auto printed = messageToJson(resp);
    if (auto* error = std::get_if<base::Error>(&printed))
    {
        return serverErrorResponse<Resp>(error->message);
    }
    return detail::jsonAnswer(200, std::get<std::string>(printed));
}

// 200 with `status` OK, or 400 with the error's text.
httplib::Response genericStatusResponse(const std::optional<base::Error>& error);
} // namespace api
