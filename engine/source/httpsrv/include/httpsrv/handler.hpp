// The request handler type of the engine's HTTP servers, run on their pool workers.
#pragma once
#include <functional>

namespace httplib
{
struct Request;
struct Response;
} // namespace httplib

namespace httpsrv
{
// Answers one request synchronously; runs on pool workers, concurrently with itself.
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
} // namespace httpsrv
