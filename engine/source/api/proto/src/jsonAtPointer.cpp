// Parses the request body and copies the value at a pointer.
#include <api/proto/jsonAtPointer.hpp>

#include <exception>

#include <httplib.h>

namespace api
{
std::variant<json::Json, std::string>
jsonAtPointer(const httplib::Request& request, std::string_view pointer, std::string_view missingText)
{
    json::Json body;
    try
    {
        body = json::Json(std::string_view(request.body));
    }
    catch (const std::exception& e)
    {
        return std::string("Error parsing request body: ") + e.what();
    }
    auto value = body.getJson(pointer);
    if (!value)
    {
        return std::string(missingText);
    }
    return std::move(*value);
}
} // namespace api
