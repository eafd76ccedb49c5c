// Forwards authenticated agent requests to local services without holding an HTTP
// worker: slot, exchange, post-processing on the pool, answer; throttled warnings.
#include "portald/downstream/deferredForwarder.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <utility>

#include <log_throttle/logThrottle.hpp>

#include "downstreamLog.hpp"
#include "postProcessPool.hpp"

namespace portald::downstream
{
namespace
{
// Carries each agent request through to its reply without blocking the caller. forward takes a
// slot or sheds with a 503, then gives the client a completion that owns the Exchange: responder,
// slot, post-processor and metering data. When the client calls back, complete counts and logs the
// outcome and queues the Exchange on the pool, where answer builds, meters and sends the reply and
// frees the slot. The completion holds a plain pointer to Impl, so the client must make no more
// callbacks once the forwarder is being destroyed.
constexpr const char* kUnavailableBody = R"({"error":"Service unavailable","code":503})";

// The fixed reply for the paths that get none from a post-processor: a shed request, and a
// post-processor that throws while answering a call that could not be started.
http::HttpResponse unavailableResponse()
{
    return http::HttpResponse {503, kUnavailableBody, {{"Content-Type", "application/json"}}};
}

// The text fills the last %s of the failure warning in complete, so it must never be null; none
// and values outside the enum give an empty string. With no default label, compilers can warn when
// a new enumerator has no hint.
const char* hintFor(DownstreamError error)
{
    switch (error)
    {
        case DownstreamError::connect_failed:
            return "Check that the downstream service is running and listening on that socket.";
        case DownstreamError::connect_timeout: return "Consider increasing the value of 'downstream_connect_timeout'.";
        case DownstreamError::write_timeout:
            return "The downstream service is not draining its socket. Consider increasing the value of "
                   "'downstream_write_timeout'.";
        case DownstreamError::response_timeout:
            return "Consider increasing the value of 'downstream_response_timeout'.";
        case DownstreamError::transport_error: return "The connection broke mid-exchange.";
        case DownstreamError::protocol_error:
            return "The downstream service answered something that is not valid HTTP.";
        case DownstreamError::response_too_large:
            return "Consider increasing the value of 'downstream_max_response_body_size'.";
        case DownstreamError::connect_busy:
            return "The downstream service is not accepting connections as fast as they come (it is busy), or no "
                   "descriptor was left for the call.";
        case DownstreamError::none: break;
    }
    return "";
}

// The answer's latency from the pipeline's receipt, whole microseconds.
void meter(const metrics::EndpointHttpMetrics* endpoint,
           int32_t status,
           std::chrono::steady_clock::time_point receivedAt)
{
    // A null endpoint means the route is not metered, and the reply is sent all the same.
    if (endpoint == nullptr)
    {
        return;
    }
    endpoint->countStatus(status);
    // A time point still at the clock's epoch counts as not set: the status is counted but no
    // latency is observed, since the difference would be the clock's whole running time.
    if (receivedAt.time_since_epoch().count() != 0 && endpoint->latency)
    {
        // Integer division drops the remainder: 2,500,900 ns is observed as 2500.
        const auto elapsed = std::chrono::steady_clock::now() - receivedAt;
        endpoint->latency->observe(
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000));
    }
}
} // namespace

// Holds what forward, the client's callback and the pool's tasks share. complete may run on
// several I/O threads at once, so whatever it touches here must stand concurrent use.
class DeferredForwarder::Impl
{
public:
    Impl(std::shared_ptr<IDownstreamClient> downstream,
         std::shared_ptr<DeferredWorkLimiter> slots,
         std::size_t poolThreads,
         ForwarderMetrics counters,
         const common::SteadyClock& clock)
        : client(std::move(downstream))
        , limiter(std::move(slots))
        , metrics(std::move(counters))
        , slotsThrottle(common::LogThrottle::kDefaultIntervalNs, clock)
        , errorThrottles {common::LogThrottle(common::LogThrottle::kDefaultIntervalNs, clock),
                          common::LogThrottle(common::LogThrottle::kDefaultIntervalNs, clock),
                          common::LogThrottle(common::LogThrottle::kDefaultIntervalNs, clock),
                          common::LogThrottle(common::LogThrottle::kDefaultIntervalNs, clock),
                          common::LogThrottle(common::LogThrottle::kDefaultIntervalNs, clock),
                          common::LogThrottle(common::LogThrottle::kDefaultIntervalNs, clock),
                          common::LogThrottle(common::LogThrottle::kDefaultIntervalNs, clock),
                          common::LogThrottle(common::LogThrottle::kDefaultIntervalNs, clock),
                          common::LogThrottle(common::LogThrottle::kDefaultIntervalNs, clock)}
        , mismatchThrottle(common::LogThrottle::kDefaultIntervalNs, clock)
        , notStartedThrottle(common::LogThrottle::kDefaultIntervalNs, clock)
        , pool(poolThreads)
    {
    }

    // The state of one request between forward and answer. It is moved from the completion into
    // the pool task, so one stage at a time owns it; forward fills it by position, so the order of
    // the fields matters.
    struct Exchange
    {
        std::shared_ptr<http::IHttpResponder> responder;
        // Slot cannot be copied, but the completion is a std::function, which needs a copyable
        // callable; the shared pointer makes that possible. The slot goes back when the last copy
        // is dropped, so an exchange discarded without a callback also returns it.
        std::shared_ptr<DeferredWorkLimiter::Slot> slot;
        PostProcessor postProcess;
        // This name and the endpoint below are plain pointers that nothing here keeps alive; what
        // they point to must last until answer has run.
        const char* serviceName;
        const metrics::EndpointHttpMetrics* endpoint;
        std::chrono::steady_clock::time_point receivedAt;
    };

    void shed(const std::shared_ptr<http::IHttpResponder>& responder, const metrics::EndpointHttpMetrics* endpoint);
    void notStarted(const char* what);
    void complete(Exchange& exchange, DownstreamError error, DownstreamResponse response);
    static void answer(Exchange& exchange, DownstreamError error, const DownstreamResponse& response);

    std::shared_ptr<IDownstreamClient> client;
    std::shared_ptr<DeferredWorkLimiter> limiter;
    ForwarderMetrics metrics;
    common::LogThrottle slotsThrottle;
    // Index 0: answers of 500 or more; 1 to 8: the errors.
    std::array<common::LogThrottle, 9> errorThrottles;
    common::LogThrottle mismatchThrottle;
    common::LogThrottle notStartedThrottle;
    // Declared last, so it is destroyed first, while the limiter that the slots in its tasks refer
    // to is still held by this object.
    PostProcessPool pool;
};

namespace
{
// Takes a pointer so that counterFor's null, given for values without a counter, and an empty
// counter in the bundle are both skipped.
void add(const std::shared_ptr<kelto::metrics::ICounter>* counter)
{
    if (counter != nullptr && *counter)
    {
        (*counter)->add(1);
    }
}

// Keeps a throwing responder from leaving its caller early: answer still has to release the
// responder and the slot after this call. The exception is logged and there is no second attempt
// to send.
void sendSafely(http::IHttpResponder& responder, http::HttpResponse response)
{
    try
    {
        responder.send(std::move(response));
    }
    catch (const std::exception& e)
    {
        Log::error(forwarderLogger(), "responder->send() threw: %s", KELTO_LOG_SITE, e.what());
    }
    catch (...)
    {
        Log::error(forwarderLogger(), "responder->send() threw a non-standard exception.", KELTO_LOG_SITE);
    }
}
} // namespace

// Runs on forward's caller before anything is sent downstream. The post-processor is not
// consulted, so the agent gets the fixed body whatever the endpoint.
void DeferredForwarder::Impl::shed(const std::shared_ptr<http::IHttpResponder>& responder,
                                   const metrics::EndpointHttpMetrics* endpoint)
{
    // Counted for each shed request, outside the throttle; relaxed order is enough because no
    // other data depends on this total.
    limiter->rejectedTotal.fetch_add(1, std::memory_order_relaxed);
    if (const auto report = slotsThrottle.record(); report.report)
    {
        Log::warning(forwarderLogger(),
                     "Deferred-work slots exhausted (capacity %zu): shed %llu request(s) with 503 %s. Consider "
                     "increasing the value of 'max_deferred_requests', or investigate why the downstream service "
                     "is not keeping up.",
                     {__FILE__, __LINE__, "forward"},
                     limiter->capacity,
                     static_cast<unsigned long long>(report.occurrences),
                     report.windowText().c_str());
    }
    if (endpoint != nullptr)
    {
        // Only the status is counted: a shed request adds no latency sample, so refusals do not
        // pull the distribution down.
        endpoint->countStatus(503);
    }
    sendSafely(*responder, unavailableResponse());
}

// Counted as connect_busy but throttled apart from errorThrottles[8], so calls that never started
// do not use up the warnings for those the client reported as busy.
void DeferredForwarder::Impl::notStarted(const char* what)
{
    add(metrics.counterFor(DownstreamError::connect_busy));
    if (const auto report = notStartedThrottle.record(); report.report)
    {
        Log::warning(forwarderLogger(),
                     "Downstream call could not be started for %llu request(s) %s (last: %s); answering 503.",
                     {__FILE__, __LINE__, "forward"},
                     static_cast<unsigned long long>(report.occurrences),
                     report.windowText().c_str(),
                     what);
    }
}

// Sorts the outcome for counters and warnings only; the reply is left to the post-processor. The
// error is tested first because a failed exchange may carry a default response with status 0. With
// no error, 503 counts as a 5xx and 404 as a route mismatch, while 200 or 400 passes without a
// count or warning here.
void DeferredForwarder::Impl::complete(Exchange& exchange, DownstreamError error, DownstreamResponse response)
{
    if (error != DownstreamError::none)
    {
        add(metrics.counterFor(error));
        // The error's value is its throttle index: connect_timeout is 2 and uses
        // errorThrottles[2]. The bound keeps a value beyond the enum out of the array, and an
        // enumerator 9 would need a tenth throttle to be logged.
        const auto index = static_cast<std::size_t>(error);
        if (index < errorThrottles.size())
        {
            if (const auto report = errorThrottles[index].record(); report.report)
            {
                Log::warning(forwarderLogger(),
                             "Downstream call to the %s failed (%s) for %llu request(s) %s; answering 503. %s",
                             {__FILE__, __LINE__, "operator()"},
                             exchange.serviceName,
                             toString(error),
                             static_cast<unsigned long long>(report.occurrences),
                             report.windowText().c_str(),
                             hintFor(error));
            }
        }
    }
    else if (response.status >= 500)
    {
        // An answer of 500 or more arrives with DownstreamError::none, so counterFor cannot find
        // this counter and it is named directly; the same goes for routeMismatch below.
        add(&metrics.downstream5xx);
        if (const auto report = errorThrottles[0].record(); report.report)
        {
            Log::warning(forwarderLogger(),
                         "The %s answered HTTP %d for %llu request(s) %s; answering 503.",
                         {__FILE__, __LINE__, "operator()"},
                         exchange.serviceName,
                         response.status,
                         static_cast<unsigned long long>(report.occurrences),
                         report.windowText().c_str());
        }
    }
    else if (response.status == 404 || response.status == 405)
    {
        add(&metrics.routeMismatch);
        if (const auto report = mismatchThrottle.record(); report.report)
        {
            Log::warning(forwarderLogger(),
                         "The %s answered HTTP %d for %llu request(s) %s: the request path does not match a route "
                         "on that service. The two sides are running mismatched versions or configurations; "
                         "answering 503.",
                         {__FILE__, __LINE__, "operator()"},
                         exchange.serviceName,
                         response.status,
                         static_cast<unsigned long long>(report.occurrences),
                         report.windowText().c_str());
        }
    }
    // The I/O thread only hands over; post-processing may parse or build JSON.
    pool.post([exchange = std::move(exchange), error, response = std::move(response)]() mutable
              { answer(exchange, error, response); });
}

// Runs on a pool thread and needs nothing from Impl, hence static. Whatever the post-processor
// does, one reply is metered and passed to the responder.
void DeferredForwarder::Impl::answer(Exchange& exchange, DownstreamError error, const DownstreamResponse& response)
{
    http::HttpResponse reply;
    try
    {
        reply = exchange.postProcess(error, response);
    }
    catch (const std::exception& e)
    {
        Log::error(forwarderLogger(), "PostProcessor threw, answering 500: %s", KELTO_LOG_SITE, e.what());
        // Replaces the whole reply, so the agent gets a complete 500 and meter counts that status.
        reply = http::internalErrorResponse();
    }
    catch (...)
    {
        Log::error(forwarderLogger(), "PostProcessor threw a non-standard exception, answering 500.", KELTO_LOG_SITE);
        reply = http::internalErrorResponse();
    }
    meter(exchange.endpoint, reply.status, exchange.receivedAt);
    sendSafely(*exchange.responder, std::move(reply));
    exchange.responder.reset();
    // Released after the send, so the limit also covers time spent queued and post-processing. The
    // explicit reset returns the slot now rather than when the pool destroys the task.
    exchange.slot.reset();
}

DeferredForwarder::DeferredForwarder(std::shared_ptr<IDownstreamClient> client,
                                     std::shared_ptr<DeferredWorkLimiter> limiter,
                                     std::size_t poolThreads,
                                     ForwarderMetrics metrics,
                                     common::SteadyClock clock)
    : m_impl(std::make_unique<Impl>(std::move(client), std::move(limiter), poolThreads, std::move(metrics), clock))
{
}

DeferredForwarder::~DeferredForwarder()
{
    try
    {
        // Done while Impl is still whole. The handlers below matter because an exception leaving a
        // destructor would end the process.
        m_impl->pool.drain();
    }
    catch (const std::exception& e)
    {
        Log::error(forwarderLogger(), "Failure while draining the post-processing pool: %s.", KELTO_LOG_SITE, e.what());
    }
    catch (...)
    {
        Log::error(forwarderLogger(), "Non-standard exception while draining the post-processing pool.", KELTO_LOG_SITE);
    }
}

// Returns without waiting for the service; the reply comes later from the pool, or from here when
// the request is shed or cannot be started.
void DeferredForwarder::forward(std::shared_ptr<const auth::AuthenticatedRequest> request,
                                std::shared_ptr<http::IHttpResponder> responder,
                                DownstreamTarget target,
                                PostProcessor postProcess)
{
    // With a capacity of 2, a third request arriving while two are in flight gets null and is
    // shed; with a capacity of 0 none is.
    auto slot = m_impl->limiter->tryAcquire();
    if (!slot)
    {
        m_impl->shed(responder, target.metrics);
        return;
    }
    // The body is only a view into the request's payload. Passing the request to sendAsync as
    // keepAlive is what keeps those bytes valid, and moving that shared pointer does not move the
    // payload.
    DownstreamRequest downstream {std::move(target.socketPath),
                                  target.method,
                                  std::move(target.path),
                                  std::move(target.contentType),
                                  std::move(target.headers),
                                  request->payload.view(),
                                  target.responseTimeoutMs};
    // Kept for an exchange that cannot be started, whose own copy goes with it.
    const PostProcessor busy = postProcess;
    const auto* endpoint = target.metrics;
    // Copied now because request is moved into sendAsync, and the catch block must not read it
    // afterwards.
    const auto receivedAt = request->receivedAt;
    // The responder is copied, not moved, because the catch block still needs it to answer.
    Impl::Exchange exchange {responder, std::move(slot), std::move(postProcess), target.serviceName, target.metrics,
                             request->receivedAt};
    try
    {
        m_impl->client->sendAsync(std::move(downstream),
                                  std::move(request),
                                  [impl = m_impl.get(), exchange = std::move(exchange)](
                                      DownstreamError error, DownstreamResponse response) mutable
                                  { impl->complete(exchange, error, std::move(response)); });
    }
    catch (const std::exception& e)
    {
        // Nothing went downstream (most likely no descriptor was left for the call): the agent
        // is answered as by a busy service, and comes back.
        m_impl->notStarted(e.what());
        http::HttpResponse reply;
        try
        {
            // The post-processor sees the same error as for a busy service, with an empty response
            // of status 0, so the endpoint shapes this reply too. It runs on the calling thread
            // here, not on the pool.
            reply = busy(DownstreamError::connect_busy, {});
        }
        catch (...)
        {
            reply = unavailableResponse();
        }
        meter(endpoint, reply.status, receivedAt);
        sendSafely(*responder, std::move(reply));
    }
}

} // namespace portald::downstream
