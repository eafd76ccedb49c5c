// Dispatches each routed request to a worker: takes over the intake's charges,
// refuses what the drain, the peer check or the budget does not let in, and
// answers 500 when a handler throws.
#include "routeDispatcher.hpp"

#include <exception>

#include "requestHeaders.hpp"
#include "requestIntake.hpp"
#include "serverLog.hpp"

namespace portald::http
{
namespace
{
constexpr const char* kNotFound = R"({"error":"not_found"})";

// The object one request lives in: the handler's pointer to the request
// shares it, so the reserved bytes go back when the last holder lets go.
struct RequestContext
{
    HttpRequest request;
    InFlightBudget::Reservation reservation;
    InFlightBudget::Reservation share;
    SourceShares::Claim sourcePart;
    InFlightBudget::Reservation head;
    HandshakeLedger::RequestHold pending;
};

// `closeAfter` only passes through. Callers set it when part of the request was left unread, or
// when the connection should end anyway because of a drain.
restinio::request_handling_status_t answerJson(const restinio::request_handle_t& request,
                                               int status,
                                               std::string body,
                                               bool closeAfter)
{
    return answerAtOnce(request, HttpResponse::json(status, std::move(body)), closeAfter);
}

// What the intake decided about this request's head; nothing when the request
// was parsed outside a connection's scope (it then has no body).
RequestIntake::Admission takeAdmission()
{
    // The socket makes the intake current only while a read or write completion runs, so this must
    // be called inside the library's request callback. From a worker thread it would not find this
    // connection's intake.
    auto* intake = RequestIntake::current();
    if (intake == nullptr)
    {
        return {};
    }
    auto admission = intake->take();
    if (admission.skipped)
    {
        // From here the socket's next read only waits for an error or the close, so the unread
        // body bytes are never parsed as a following request.
        intake->stopReading();
    }
    return admission;
}

std::string fullPathOf(const Route& route, const std::string& prefix)
{
    // With prefix "/api", the path "/" gives "/api" and "/keys" gives "/api/keys"; with no prefix
    // the path stays as it is. The intake's table and the router both use this, so they agree on
    // every route's path.
    return prefix.empty() ? route.path : (route.path == "/" ? prefix : prefix + route.path);
}

void answerInternalError(const std::shared_ptr<IHttpResponder>& responder)
{
    // Null when `dispatch` failed before it had made a responder; the refusal is then left to the
    // library through `request_rejected`.
    if (!responder)
    {
        return;
    }
    // Callers are already handling an exception and have no other answer to give, so a failing
    // send ends here.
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
        // GET, and any value without a case above.
        default: return restinio::http_method_get();
    }
}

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

// Runs on a worker, after `dispatch` has returned. Whatever the handler throws stops here, so it
// does not reach the pool.
void runHandler(const RouteHandler& handler,
                const std::shared_ptr<const HttpRequest>& request,
                const std::shared_ptr<IHttpResponder>& responder)
{
    try
    {
        // Both arguments are shared pointers, so a handler may keep copies and answer after it has
        // returned.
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

// Runs inside the connection's read completion, so it only checks, charges and posts; the
// handler's work happens on a worker. The order of the checks decides which answer wins: an
// escaped path from a rejected peer gets 404, not 403.
restinio::request_handling_status_t dispatch(const Route& route,
                                             const DispatchContext& context,
                                             const restinio::request_handle_t& request)
{
    // Taken before any return, so that a refused request also hands over its charges and an unread
    // body stops the reading.
    auto admission = takeAdmission();
    // A stop is waiting for the answers already owed: this request reaches no
    // handler, so nothing of it is done before the agent sends it again.
    if (context.answers->draining())
    {
        return answerJson(request, 503, R"({"error":"Service unavailable","code":503})", true);
    }
    // A body left unread on the wire ends the connection after the answer.
    const bool closeAfter = admission.skipped;
    const auto target = request->header().request_target();
    const auto pathEnd = target.find_first_of("?#");
    // Only the path counts: "/a?x=%20" is checked as "/a" and passes, while "/a%2Fb" gets 404.
    // With neither "?" nor "#", `pathEnd` is npos and the whole target is checked.
    if (target.substr(0, pathEnd).find('%') != restinio::string_view_t::npos)
    {
        return answerJson(request, 404, kNotFound, closeAfter);
    }
    // The set is null outside mode Full. The handshake's end fills it before the first read
    // starts, so even a connection's first request is caught.
    if (context.rejected && context.rejected->contains(request->connection_id()))
    {
        return answerJson(
            request, 403, R"({"error":"Client certificate does not match the peer address","code":403})", closeAfter);
    }
    if (admission.early)
    {
        return answerAtOnce(request, std::move(*admission.early), closeAfter);
    }
    InFlightBudget::Reservation reservation;
    // Held in locals until the context takes them over, so the catch below can still give them
    // back.
    InFlightBudget::Reservation share = std::move(admission.share);
    if (route.admitted)
    {
        // The intake has already charged this request; asking the budget again would count it
        // twice.
        if (admission.decided)
        {
            if (!admission.kept)
            {
                // The intake took this target for no admitted route and dropped its body.
                return answerJson(request, 404, kNotFound, false);
            }
            reservation = std::move(admission.reservation);
        }
        // Charged as the intake charges a request.
        else if (auto admitted = context.intake->budget().tryAdmit(request->body().size() + kRequestOverhead))
        {
            reservation = std::move(*admitted);
        }
        else
        {
            context.intake->warnBudgetExhausted();
            return answerJson(request, 503, R"({"error":"Service unavailable","code":503})", false);
        }
    }

    // Declared outside the try so that the catch can answer through it once it exists.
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
        // Moved only after the copies above, which may throw. From here the context's destruction
        // gives the charges back.
        owner->reservation = std::move(reservation);
        owner->share = std::move(share);
        owner->sourcePart = std::move(admission.sourcePart);
        owner->head = std::move(admission.head);
        owner->pending = std::move(admission.request);
        // Points at the request but counts references to the whole context. `owner` goes at the
        // end of this block, leaving the posted task and the handler's copies to decide how long
        // the charges last.
        std::shared_ptr<const HttpRequest> handed(owner, &owner->request);

        if (route.mode == ResponseMode::Streamed)
        {
            responder = std::make_shared<RestinioStreamableResponder>(
                request, *context.workers, context.streamChunkSize, context.registry, context.answers);
        }
        else
        {
            responder = std::make_shared<RestinioResponder>(request, context.answers);
        }
        // `responder` is copied, not moved, because the catch still needs it if posting throws.
        restinio::asio_ns::post(*context.workers,
                                [handler = route.handler, handed = std::move(handed), responder]
                                { runHandler(handler, handed, responder); });
        return restinio::request_accepted();
    }
    catch (...)
    {
        logDispatchFailure(std::current_exception());
        answerInternalError(responder);
        // Empty if the context had already taken them over.
        reservation.releaseIfOwned();
        share.releaseIfOwned();
        return restinio::request_rejected();
    }
}
} // namespace

restinio::request_handling_status_t answerNotFound(const restinio::request_handle_t& request)
{
    // An unmatched request has an admission too; it is taken here so that it does not stay with
    // the intake, and a skipped body closes the connection.
    return answerJson(request, 404, kNotFound, takeAdmission().skipped);
}

std::vector<IntakeRoute> intakeRoutes(const std::vector<Route>& routes, const std::string& prefix)
{
    std::vector<IntakeRoute> result;
    result.reserve(routes.size());
    for (const auto& route : routes)
    {
        result.push_back(IntakeRoute {route.method, fullPathOf(route, prefix), route.admitted, route.intake});
    }
    return result;
}

std::unique_ptr<restinio::router::express_router_t<>> buildRouter(const std::vector<Route>& routes,
                                                                   const std::string& prefix,
                                                                   const DispatchContext& context)
{
    auto router = std::make_unique<restinio::router::express_router_t<>>();
    // "/Keys" does not match "/keys", "/keys/" does, and "/keys/1" does not.
    const auto options = restinio::path2regex::options_t {}
                             .sensitive(true)
                             .strict(false)
                             .ending(true)
                             .delimiter("/")
                             .delimiters("./");
    for (const auto& route : routes)
    {
        // Each handler holds its own copy of the route and context, so the caller's vector may go.
        // `workers` is a plain pointer in that copy: the pool must outlive the router.
        router->add_handler(libraryMethod(route.method),
                            fullPathOf(route, prefix),
                            options,
                            [route, context](const restinio::request_handle_t& request, auto)
                            { return dispatch(route, context, request); });
    }
    // Routes match on method and path together, so a known path asked for with an unregistered
    // method also gets 404.
    router->non_matched_request_handler([](restinio::request_handle_t request) { return answerNotFound(request); });
    return router;
}

} // namespace portald::http
