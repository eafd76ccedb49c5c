#include <api_proto/responses.hpp>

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
