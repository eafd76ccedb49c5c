// The JSON answer and the generic status response.
#include <api/proto/responses.hpp>

namespace api::detail
{
httplib::Response jsonAnswer(int status, const std::string& body)
{
    httplib::Response response;
    response.status = status;
    response.set_content(body, "application/json");
    return response;
}
} // namespace api::detail

namespace api
{
httplib::Response genericStatusResponse(const std::optional<base::Error>& error)
{
    using Resp = com::kelto::api::engine::GenericStatus_Response;
    // The presence of the error decides, not its text: an error with an empty message still
    // answers 400, with an empty `error`. If printing the refusal fails, `badRequestResponse`
    // turns it into a 500.
    if (error)
    {
        return badRequestResponse<Resp>(error->message);
    }
    Resp resp;
    resp.set_status(com::kelto::api::engine::OK);
    return okResponse(resp);
}
} // namespace api
