// The content answers that name the members dropped from what was sent.
#include "contentRequest.hpp"

#include <api/proto/responses.hpp>

namespace api::cmcrud::handlers::detail
{
httplib::Response keptAnswer(const std::variant<cm::crud::Warnings, base::Error>& outcome)
{
    if (const auto* error = std::get_if<base::Error>(&outcome))
    {
        return genericStatusResponse(*error);
    }
    const auto& warnings = std::get<cm::crud::Warnings>(outcome);
    // Without warnings the answer is the plain status one, byte for byte.
    if (warnings.empty())
    {
        return genericStatusResponse(std::nullopt);
    }
    json::Json answer;
    answer.setString("OK", "/status");
    answer.setArray("/warnings");
    for (const auto& warning : warnings)
    {
        answer.appendString(warning, "/warnings");
    }
    httplib::Response response;
    response.status = 200;
    response.set_content(answer.str(), "application/json");
    return response;
}
} // namespace api::cmcrud::handlers::detail
