#pragma once
#include <httplib.h>

// The library's resolver headers define DELETE, which names a route method here.
#ifdef DELETE
#undef DELETE
#endif
