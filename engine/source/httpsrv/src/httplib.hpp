// Includes the HTTP library for the server's own files, without the DELETE macro.
#pragma once
#include <httplib.h>

// The library's resolver headers define DELETE, which names a route method here.
#ifdef DELETE
#undef DELETE
#endif
