// The names of the route methods.
#include <httpsrv/method.hpp>

namespace httpsrv
{
const char* methodName(Method method) noexcept
{
    switch (method)
    {
        case Method::GET: return "GET";
        case Method::POST: return "POST";
        case Method::PUT: return "PUT";
        case Method::DELETE: return "DELETE";
    }
    return nullptr;
}
} // namespace httpsrv
