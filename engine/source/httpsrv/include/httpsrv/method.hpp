// The HTTP methods a route of the engine's servers can take, and their names.
#pragma once
#include <cstdint>

// <arpa/nameser_compat.h>, which the HTTP library includes, defines DELETE.
#ifdef DELETE
#undef DELETE
#endif

namespace httpsrv
{
enum class Method : int
{
    GET = 0,
    POST = 1,
    PUT = 2,
    DELETE = 3
};

// "GET", "POST", "PUT", "DELETE"; nullptr for a value outside the enumeration.
const char* methodName(Method method) noexcept;
} // namespace httpsrv
