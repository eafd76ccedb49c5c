/*
 * Builds the router and carries each matched request from the I/O thread to the worker pool.
 * Checks that can refuse a request come first and answer directly: encoded path, rejected peer,
 * memory budget. What passes is copied into an object that also holds its budget reservation, and
 * is posted with a responder to the workers, where the handler runs. Failures on either side are
 * logged and answered with 500 through that responder, if it exists.
 */
#include "routeDispatcher.hpp"

#include <exception>

#include "requestHeaders.hpp"
#include "serverLog.hpp"

namespace portald::http
{
namespace
{
// The object one request lives in: the handler's pointer to the request
// shares it, so the reserved bytes go back when the last holder lets go.
struct RequestContext
{
    HttpRequest request;
    InFlightBudget::Reservation reservation;
};

restinio::http_status_line_t statusLine(int status)
{
    return restinio::http_status_line_t {restinio::http_status_code_t {static_cast<std::uint16_t>(status)},
                                         std::string(reasonPhrase(status))};
}

// Builds and sends the whole answer at once, for requests that are settled before a responder
// exists.
restinio::request_handling_status_t answerJson(const restinio::request_handle_t& request, int status, std::string body)
{
    return request->create_response(statusLine(status))
        .append_header("Content-Type", "application/json")
        .set_body(std::move(body))
        .done();
}

// Called from catch blocks, so whatever send throws ends here. The responder is null when
// dispatching failed before one was made.
void answerInternalError(const std::shared_ptr<IHttpResponder>& responder)
{
    if (!responder)
    {
        return;
    }
    try
    {
        responder->send(internalErrorResponse());
    }
    catch (...)
    {
    }
}

restinio::http_method_id_t libraryMethod(Method method)
{
    switch (method)
    {
        case Method::POST: return restinio::http_method_post();
        case Method::PUT: return restinio::http_method_put();
        case Method::DELETE: return restinio::http_method_delete();
        case Method::PATCH: return restinio::http_method_patch();
        // GET and any method not listed above end up here.
        default: return restinio::http_method_get();
    }
}

// The resident and available figures are read when the line is written, so they may differ from
// those at the moment of refusal.
void warnBudgetExhausted(const DispatchContext& context)
{
    const auto granted = context.budgetThrottle->record();
    if (!granted.report || !Log::hasLogFunction())
    {
        return;
    }
    const auto window = granted.windowText();
    Log::warning(serverLogger(),
                 "In-flight request memory budget exhausted: shed %llu request(s) with 503 %s (%zu request(s) currently "
                 "resident, %zu byte(s) still available). Consider increasing the value of 'max_inflight_bytes'.",
                 Log::SourceLocation {__FILE__, __LINE__, "dispatch"},
                 static_cast<unsigned long long>(granted.occurrences),
                 window.c_str(),
                 static_cast<std::size_t>(context.budget->resident()),
                 static_cast<std::size_t>(context.budget->available()));
}

// Rethrows the stored exception only to learn its type, so the pointer must not be null.
void logDispatchFailure(const std::exception_ptr& error)
{
    if (!Log::hasLogFunction())
    {
        return;
    }
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception& e)
    {
        Log::error(serverLogger(), "Could not dispatch the request: %s", KELTO_LOG_SITE, e.what());
    }
    catch (...)
    {
        Log::error(serverLogger(), "Could not dispatch the request: non-standard exception.", KELTO_LOG_SITE);
    }
}

// Runs on a worker. Nothing the handler throws may leave this function, because it would escape
// from the posted task into the worker's own loop.
void runHandler(const RouteHandler& handler,
                const std::shared_ptr<const HttpRequest>& request,
                const std::shared_ptr<IHttpResponder>& responder)
{
    try
    {
        handler(request, responder);
    }
    catch (const std::exception& e)
    {
        if (Log::hasLogFunction())
        {
            Log::error(serverLogger(), "Route handler threw, answering 500: %s", KELTO_LOG_SITE, e.what());
        }
        answerInternalError(responder);
    }
    catch (...)
    {
        if (Log::hasLogFunction())
        {
            Log::error(serverLogger(), "Route handler threw a non-standard exception, answering 500.", KELTO_LOG_SITE);
        }
        answerInternalError(responder);
    }
}

// The order matters: the cheap refusals come before the budget is touched, and the budget is
// reserved before the body is copied.
restinio::request_handling_status_t dispatch(const Route& route,
                                             const DispatchContext& context,
                                             const restinio::request_handle_t& request)
{
    const auto target = request->header().request_target();
    // Only the path is searched for '%': "/a%2Fb" gets 404, while "/a?x=%20" passes. Without '?'
    // or '#' the whole target is the path.
    const auto pathEnd = target.find_first_of("?#");
    if (target.substr(0, pathEnd).find('%') != restinio::string_view_t::npos)
    {
        return answerNotFound(request);
    }
    // The ids come from the peer address check made when the connection was accepted. The refusal
    // is repeated for each request, as this doesn't close the connection.
    if (context.rejected && context.rejected->contains(request->connection_id()))
    {
        return answerJson(request, 403, R"({"error":"Client certificate does not match the peer address","code":403})");
    }
    // Stays empty for routes that aren't admitted, which therefore run even when the budget is
    // used up.
    InFlightBudget::Reservation reservation;
    if (route.admitted)
    {
        // A body of 10000 bytes reserves 14096, and a request without a body still takes 4096, so
        // many small requests can exhaust the budget too.
        auto admitted = context.budget->tryAdmit(request->body().size() + 4096);
        if (!admitted)
        {
            warnBudgetExhausted(context);
            return answerJson(request, 503, R"({"error":"Service unavailable","code":503})");
        }
        reservation = std::move(*admitted);
    }

    // Declared outside the try block so that the catch below can answer through it.
    std::shared_ptr<IHttpResponder> responder;
    try
    {
        HeaderFields fields;
        fields.reserve(request->header().fields_count());
        request->header().for_each_field([&](const restinio::http_header_field_t& field)
                                         { fields.emplace_back(field.name(), field.value()); });
        auto owner = std::make_shared<RequestContext>();
        owner->request.method = route.method;
        owner->request.target = std::string(target);
        owner->request.body = request->body();
        owner->request.headers = collectHeaders(fields);
        owner->request.remoteAddress = peerAddressText(request->remote_endpoint().address());
        // Moved only after the copies are made. If one of them throws, the reservation is still
        // the local one; from here on it goes back with the owner object.
        owner->reservation = std::move(reservation);
        // Points at the request but shares ownership of the whole context, so a handler that keeps
        // this pointer also keeps the bytes reserved.
        std::shared_ptr<const HttpRequest> handed(owner, &owner->request);

        if (route.mode == ResponseMode::Streamed)
        {
            responder = std::make_shared<RestinioStreamableResponder>(
                request, *context.workers, context.streamChunkSize, context.registry);
        }
        else
        {
            responder = std::make_shared<RestinioResponder>(request);
        }
        // The task holds its own copies of the handler and both pointers, so it depends on nothing
        // from this call's stack.
        restinio::asio_ns::post(*context.workers,
                                [handler = route.handler, handed = std::move(handed), responder]
                                { runHandler(handler, handed, responder); });
        // Tells RESTinio that the answer will come later, from another thread.
        return restinio::request_accepted();
    }
    catch (...)
    {
        logDispatchFailure(std::current_exception());
        answerInternalError(responder);
        reservation.releaseIfOwned();
        return restinio::request_rejected();
    }
}
} // namespace

// Encoded paths and unknown routes share this answer, so a client can't tell them apart.
restinio::request_handling_status_t answerNotFound(const restinio::request_handle_t& request)
{
    return answerJson(request, 404, R"({"error":"not_found"})");
}

// Each handler holds its own copy of the route and the context, so the vector and the context
// passed in may go away once the router is built.
std::unique_ptr<restinio::router::express_router_t<>> buildRouter(const std::vector<Route>& routes,
                                                                   const std::string& prefix,
                                                                   const DispatchContext& context)
{
    auto router = std::make_unique<restinio::router::express_router_t<>>();
    // Case matters and the whole path must match, but a trailing slash is tolerated.
    const auto options = restinio::path2regex::options_t {}
                             .sensitive(true)
                             .strict(false)
                             .ending(true)
                             .delimiter("/")
                             .delimiters("./");
    for (const auto& route : routes)
    {
        // With the prefix "/v1", "/agents" becomes "/v1/agents" and "/" becomes "/v1" rather than
        // "/v1/".
        std::string full = prefix.empty() ? route.path : (route.path == "/" ? prefix : prefix + route.path);
        // The router tries entries in the order they were added, so of two routes that match the
        // same request the earlier one wins.
        router->add_handler(libraryMethod(route.method),
                            full,
                            options,
                            [route, context](const restinio::request_handle_t& request, auto)
                            { return dispatch(route, context, request); });
    }
    // A known path with another method also lands here and gets 404, not 405.
    router->non_matched_request_handler([](restinio::request_handle_t request) { return answerNotFound(request); });
    return router;
}

} // namespace portald::http
