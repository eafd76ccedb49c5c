// The node-wide rate gates of /enroll and /cacerts: settings from the record and the
// 429 refusal, counted and summarised in the log.
#include <portald/endpoints/rateGate.hpp>

#include <line_format/logText.hpp>
#include <log_throttle/logThrottle.hpp>

#include "endpointsLog.hpp"

namespace portald::endpoints::ratelimit
{
namespace
{
// Puts a shared rate limiter in front of a handler. The settings builders turn the record into
// limiter settings, and a Gate decides through admit: true leaves the responder for the handler,
// false means the refusal has already been sent. wrap joins a gate to a handler, or returns the
// handler as it is when the gate is disabled. Refusals are all counted, but their log lines pass
// through a throttle so that a flood does not fill the log.
constexpr int kReportSeconds = 90;

http::EndpointRateLimiter::Settings settingsOf(const portald_module_config_t& record, int32_t value, double fallback)
{
    // A record without the flag has its value ignored, so a zero left by clearing the record is
    // not taken as a setting. With the flag, zero is kept as given and a negative value means the
    // fallback: 30 gives {30, 60}, and -1 with a fallback of 100 gives {100, 200}.
    if (record.rate_limits_set != 0 && value >= 0)
    {
        return {static_cast<double>(value), 2.0 * value};
    }
    return {fallback, 2.0 * fallback};
}

const Log::LogFn& gateLogger()
{
    static const Log::LogFn logger = composedLogger("ratelimit");
    return logger;
}
} // namespace

http::EndpointRateLimiter::Settings buildEnrollSettings(const portald_module_config_t& record)
{
    return settingsOf(record, record.enroll_rate_limit, 100);
}

http::EndpointRateLimiter::Settings buildCacertsSettings(const portald_module_config_t& record)
{
    return settingsOf(record, record.cacerts_rate_limit, 50);
}

// A missing or disabled limiter is stored as null, and the per-source parts are then dropped too,
// so admit has one pointer to test for a gate that is off. Several initialisers read members set
// before them, so the members must stay declared in this order. The clock is copied into the first
// throttle and moved into the second, which fails if the two change places.
Gate::Gate(std::shared_ptr<http::EndpointRateLimiter> limiter,
           Rejection rejection,
           std::shared_ptr<kelto::metrics::ICounter> rejected,
           const metrics::EndpointHttpMetrics* metrics,
           const char* label,
           common::SteadyClock clock,
           std::shared_ptr<SourceRateParts> sources)
    : m_limiter(limiter && limiter->enabled() ? std::move(limiter) : nullptr)
    , m_rejection(std::move(rejection))
    , m_rejected(std::move(rejected))
    , m_metrics(metrics)
    , m_label(label != nullptr ? label : "")
    , m_retryAfter(m_limiter ? std::to_string(m_limiter->retryAfterSeconds()) : std::string())
    , m_throttle(std::make_shared<common::LogThrottle>(common::LogThrottle::kDefaultIntervalNs, clock))
    , m_sources(m_limiter && sources && sources->enabled() ? std::move(sources) : nullptr)
    , m_sourceRetryAfter(m_sources ? std::to_string(m_sources->retryAfterSeconds()) : std::string())
    , m_sourceThrottle(std::make_shared<common::LogThrottle>(common::LogThrottle::kDefaultIntervalNs, std::move(clock)))
{
}

// Sends the response itself, so the caller must not use the responder again. Counter, rejection
// builder and metrics are each optional; without a builder the default 429 is sent.
void Gate::refuse(http::IHttpResponder& responder, const std::string& retryAfter) const
{
    if (m_rejected)
    {
        m_rejected->add(1);
    }
    auto answer = m_rejection ? m_rejection() : http::HttpResponse::json(429, R"({"error":"too_many_requests"})");
    answer.headers.emplace_back("Retry-After", retryAfter);
    // Taken from the answer, not assumed to be 429, because a custom rejection may carry another
    // status.
    if (m_metrics != nullptr)
    {
        m_metrics->countStatus(answer.status);
    }
    responder.send(std::move(answer));
}

// The throttles and limiters change behind shared pointers, which is how a const gate can keep
// state from one request to the next.
bool Gate::admit(http::IHttpResponder& responder, std::string_view source) const
{
    if (!m_limiter)
    {
        return true;
    }
    // A source past its part takes nothing from the node's bucket, which stays for the others.
    if (m_sources && !m_sources->allow(source))
    {
        refuse(responder, m_sourceRetryAfter);
        // This throttle is separate from the node-wide one, so reports about one greedy source do
        // not hold back those about the endpoint as a whole. The refusal is sent before the log is
        // considered.
        if (const auto report = m_sourceThrottle->record(); report.report)
        {
            Log::warning(gateLogger(),
                         "%s refused %llu request(s) with 429 %s from sources past their part of the endpoint's "
                         "rate (latest from %s): one source may take at most 1/%u of it, so that no host spends the "
                         "whole node's.",
                         {__FILE__, __LINE__, "admit"}, m_label.c_str(),
                         static_cast<unsigned long long>(report.occurrences), report.windowText().c_str(),
                         common::boundedLogText(source).c_str(), m_sources->divisor());
        }
        return false;
    }
    if (m_limiter->allow())
    {
        return true;
    }
    refuse(responder, m_retryAfter);

    const auto report = m_throttle->record();
    if (report.report)
    {
        // A negative value means there was no earlier report, so there is no interval to print and
        // the first refusal gets its own wording.
        if (report.secondsSincePrevious < 0)
        {
            Log::warning(gateLogger(),
                         "%s refused a request with 429 (further refusals are summarised at most once every %d s): the "
                         "endpoint is being asked faster than its configured rate, which is a ceiling for this whole "
                         "node and not a per-agent one. Raise the matching 'remote.https' rate if this load is "
                         "legitimate.",
                         {__FILE__, __LINE__, "admit"}, m_label.c_str(), kReportSeconds);
        }
        else
        {
            Log::warning(gateLogger(),
                         "%s refused %llu request(s) with 429 since the previous report %lld s ago: the endpoint is "
                         "being asked faster than its configured rate, which is a ceiling for this whole node and not "
                         "a per-agent one. Raise the matching 'remote.https' rate if this load is legitimate.",
                         {__FILE__, __LINE__, "admit"}, m_label.c_str(),
                         static_cast<unsigned long long>(report.occurrences),
                         static_cast<long long>(report.secondsSincePrevious));
        }
    }
    return false;
}

RouteHandler wrap(RouteHandler handler,
                  std::shared_ptr<http::EndpointRateLimiter> limiter,
                  Gate::Rejection rejection,
                  std::shared_ptr<kelto::metrics::ICounter> rejected,
                  const metrics::EndpointHttpMetrics* metrics,
                  const char* label)
{
    auto gate = std::make_shared<const Gate>(std::move(limiter), std::move(rejection), std::move(rejected), metrics, label);
    // Returning the handler itself spares an ungated route an extra call for each request.
    if (!gate->enabled())
    {
        return handler;
    }
    // The gate is shared and not copied, so copies of this callable draw on one limiter and one
    // log throttle.
    return [handler = std::move(handler), gate](std::shared_ptr<const http::HttpRequest> request,
                                                std::shared_ptr<http::IHttpResponder> responder)
    {
        // No source parts are given to this gate, so the node-wide limit alone decides. The
        // request and responder are moved on only after admission, because a refusal still needs
        // the responder.
        if (gate->admit(*responder))
        {
            handler(std::move(request), std::move(responder));
        }
    };
}

} // namespace portald::endpoints::ratelimit
