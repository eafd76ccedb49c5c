// The public /cacerts route: serves the CA bundle the HTTPS server publishes, with
// throttled warnings when it is missing, stale or does not match the served certificate.
#include <portald/endpoints/cacertsEndpoint.hpp>

#include <portald/endpoint_metrics/meteredResponder.hpp>
#include <portald/listener_certs/boundedRead.hpp>
#include <log_throttle/logThrottle.hpp>

#include "endpointsLog.hpp"

namespace portald::endpoints::cacerts
{
namespace
{
// Used here only to word the read-failure messages, where describeReadFailure receives it as the
// cap. Changing it does not change how much of the CA file is read by this code, so it has to
// agree with the limit the reader applies.
constexpr uint64_t kReadCap = 1048576;

// One throttle per problem, so that frequent 404s do not hide a mismatch or a stale bundle. The
// handler holds them through a shared pointer, so copies of the handler keep counting into the
// same three.
struct Throttles
{
    explicit Throttles(const common::SteadyClock& clock)
        : notFound(common::LogThrottle::kDefaultIntervalNs, clock)
        , mismatch(common::LogThrottle::kDefaultIntervalNs, clock)
        , stale(common::LogThrottle::kDefaultIntervalNs, clock)
    {
    }

    common::LogThrottle notFound;
    common::LogThrottle mismatch;
    common::LogThrottle stale;
};

// Composes the logger on the first call and reuses it afterwards.
const Log::LogFn& cacertsLogger()
{
    static const Log::LogFn logger = composedLogger("cacerts");
    return logger;
}

// Accepts an empty pointer, so the route also works with a CacertsMetrics whose counters were not
// created.
void count(const std::shared_ptr<kelto::metrics::ICounter>& counter)
{
    if (counter)
    {
        counter->add(1);
    }
}

// Answers from a snapshot taken per request, checking in a fixed order: nothing to serve gives
// 404, a failed latest read only warns, a certificate mismatch gives 503, and what remains is
// served with 200. Each path sends exactly one answer.
struct Handler
{
    std::function<http::CaCertificateSnapshot()> snapshot;
    CacertsMetrics metrics;
    // Not owned: the object must outlive the handler and its copies. Null turns the HTTP metering
    // off.
    const metrics::EndpointHttpMetrics* httpMetrics;
    std::shared_ptr<Throttles> throttles;
    std::function<void()> afterSnapshot;

    void operator()(std::shared_ptr<const http::HttpRequest>, std::shared_ptr<http::IHttpResponder> responder) const
    {
        if (httpMetrics != nullptr)
        {
            // The wrapping has to come before the first send, so that the 404, 503 and 200 answers
            // all pass through the metered responder.
            responder = std::make_shared<metrics::MeteredResponder>(std::move(responder), *httpMetrics);
        }
        // With no snapshot function the state is a default one with an empty PEM, which leads to
        // the 404 below.
        http::CaCertificateSnapshot state = snapshot ? snapshot() : http::CaCertificateSnapshot {};
        // Runs after the state was copied, so a bundle published inside this hook does not alter
        // the answer in progress; the next request sees it.
        if (afterSnapshot)
        {
            afterSnapshot();
        }
        if (state.certificatesCount == 0 || state.pem.empty())
        {
            count(metrics.notFound);
            reportNotFound(state);
            responder->send(http::HttpResponse::json(404, R"({"error":"not_found"})"));
            return;
        }
        // A failed read with a bundle still in hand does not end the request: it warns, then goes
        // on to the mismatch check and may still answer 503 or 200.
        if (state.lastReadFailure)
        {
            const auto report = throttles->stale.record();
            if (report.report)
            {
                Log::warning(cacertsLogger(),
                             "GET /cacerts is answering %llu request(s) %s from the last good read of the configured CA "
                             "certificate, which now %s (%llu consecutive failed read(s)); restore the file -- the "
                             "bundle being served predates the failure.",
                             KELTO_LOG_SITE, static_cast<unsigned long long>(report.occurrences),
                             report.windowText().c_str(),
                             http::describeReadFailure(state.lastReadFailure->failure, kReadCap).c_str(),
                             static_cast<unsigned long long>(state.lastReadFailure->consecutive));
            }
        }
        // Three states matter here. Only an explicit false refuses the bundle; an unset value
        // means no verdict was reached, and the bundle is served just as for true.
        if (state.matchesActiveLeaf.has_value() && !*state.matchesActiveLeaf)
        {
            count(metrics.caMismatch);
            const auto report = throttles->mismatch.record();
            if (report.report)
            {
                Log::error(cacertsLogger(),
                           "GET /cacerts answered 503 to %llu request(s) %s: the configured CA (%s) is not one the "
                           "served certificate chains to, so it is not handed out (agents would fail every handshake "
                           "against this manager with it).",
                           KELTO_LOG_SITE, static_cast<unsigned long long>(report.occurrences),
                           report.windowText().c_str(), state.caSubjects.c_str());
            }
            responder->send(http::HttpResponse::json(503, R"({"error":"ca_mismatch"})"));
            return;
        }
        count(metrics.served);
        // The PEM is moved out of the snapshot, so state.pem must not be read below this line. The
        // other members, such as the publication number, are still intact.
        http::HttpResponse answer {200, std::move(state.pem), {}};
        answer.headers.emplace_back("Content-Type", "application/x-pem-file");
        // Comes from the same snapshot as the body, so the number a client sees belongs to the
        // bundle it received.
        answer.headers.emplace_back("Kelto-CA-Generation", std::to_string(state.publication));
        responder->send(std::move(answer));
    }

    // Separates a CA file that could not be read from one that was read but held no certificate.
    // Both causes share one throttle, so the count may mix them, and the line describes the state
    // at the request that released it.
    void reportNotFound(const http::CaCertificateSnapshot& state) const
    {
        const auto report = throttles->notFound.record();
        if (!report.report)
        {
            return;
        }
        const auto occurrences = static_cast<unsigned long long>(report.occurrences);
        if (state.lastReadFailure)
        {
            Log::warning(cacertsLogger(),
                         "GET /cacerts answered 404 to %llu request(s) %s: the configured CA certificate %s (%llu "
                         "consecutive failed read(s)); agents cannot bootstrap trust from this manager until it is "
                         "restored.",
                         KELTO_LOG_SITE, occurrences, report.windowText().c_str(),
                         http::describeReadFailure(state.lastReadFailure->failure, kReadCap).c_str(),
                         static_cast<unsigned long long>(state.lastReadFailure->consecutive));
            return;
        }
        Log::warning(cacertsLogger(),
                     "GET /cacerts answered 404 to %llu request(s) %s: the configured CA certificate carries no usable "
                     "certificate; agents cannot bootstrap trust from this manager until it is restored.",
                     KELTO_LOG_SITE, occurrences, report.windowText().c_str());
    }
};
} // namespace

// The initializers are matched to the fields of CacertsMetrics by position. They all have the same
// type, so swapping two would compile and count under the wrong name.
CacertsMetrics makeCacertsMetrics(kelto::metrics::IManager& registry)
{
    return CacertsMetrics {
        registry.getOrCreateCounter("portald.cacerts.served", "200s: the CA certificate PEM was served", "count"),
        registry.getOrCreateCounter(
            "portald.cacerts.not_found", "404s: the CA file is missing, unreadable or has no certificate", "count"),
        registry.getOrCreateCounter("portald.cacerts.ca_mismatch",
                                    "503s: refused because the served certificate does not chain to the configured CA",
                                    "count"),
        registry.getOrCreateCounter("portald.cacerts.rate_limited",
                                    "429s: refused by the endpoint's rate limit ('remote.https.cacerts_rate_limit')",
                                    "count"),
    };
}

// The throttles are created here, once per handler made, so two handlers built by separate calls
// throttle independently. The clock is a parameter, which lets the caller decide how time passes
// for them.
http::RouteHandler makeHandler(std::function<http::CaCertificateSnapshot()> snapshot,
                               CacertsMetrics metrics,
                               const metrics::EndpointHttpMetrics* httpMetrics,
                               std::function<void()> afterSnapshot,
                               common::SteadyClock clock)
{
    return Handler {std::move(snapshot), std::move(metrics), httpMetrics, std::make_shared<Throttles>(clock),
                    std::move(afterSnapshot)};
}

// Only builds the 429 answer; it touches neither a counter nor a throttle.
http::HttpResponse rateLimitedResponse()
{
    return http::HttpResponse::json(429, R"({"error":"rate_limited"})");
}

} // namespace portald::endpoints::cacerts
