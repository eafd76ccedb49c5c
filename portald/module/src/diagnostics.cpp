// The facade's gauges on the transports, key store, token keys, enrollment queue,
// control registry and rate limiters, registered once into the module's metrics.
#include <cmath>

#include "portaldModuleFacade.hpp"

namespace portald
{
namespace
{
// Wrapping the readers in one std::function type lets rows with different lambdas share a single
// initializer_list. The result is unsigned long, so a row whose source has another type casts it
// itself.
template<typename T>
using Reader = std::function<unsigned long(const T&)>;

// The text of one gauge row. The rows below fill it with string literals, whose storage lasts as
// long as the program.
struct Pull
{
    const char* name;
    // The unit comes before the description here, while registerPullMetric takes the description
    // first. Both are plain strings, so swapping them would still compile.
    const char* unit;
    const char* description;
};

// Registers one pull metric per row, each going through the reference and not through a component.
// A pull made after the component is gone gives 0, and after a restart it reads whatever point()
// stored last. The reference is captured by address, so it must outlive the registrations; the
// callers pass members of the facade.
template<typename T>
void registerFamily(kelto::metrics::IManager& manager,
                    DiagnosticReference<T>& reference,
                    std::initializer_list<std::pair<Pull, Reader<T>>> rows)
{
    // The reader is copied into the callback because the list's backing array ends with the call
    // that made it, while the callback runs later.
    for (const auto& [pull, read] : rows)
    {
        // readLocked holds the reference's mutex for the whole read. A reader must therefore not
        // use the same reference again, because std::mutex is not recursive.
        manager.registerPullMetric(
            pull.name, [&reference, read = read] { return reference.readLocked(read, 0UL); }, pull.description, pull.unit);
    }
}
} // namespace

// Points the server and limiter references at this start's objects and registers their gauges on
// the first call. m_httpServer and m_deferredLimiter must be set before it runs, as
// startHttpServer ensures by building the route context first.
void PortaldModuleFacade::registerPublicTransportDiagnostics()
{
    // Pointing comes before the first-time check. A later start returns early below, and the
    // callbacks registered earlier reach the new objects through these references; if the check
    // came first, they would read 0 once the old objects were gone.
    m_publicServer.point(m_httpServer);
    m_publicLimiter.point(m_deferredLimiter);
    // The server's flag decides for the limiter as well, since the gauges of both are registered
    // in this one pass. The limiter's own flag is set alongside and its result is not used.
    const bool first = m_publicServer.firstRegistration();
    m_publicLimiter.firstRegistration();
    if (!first)
    {
        return;
    }
    using Server = http::IHttpServer;
    // Every row makes its own diagnostics() call, so values pulled one after another belong to
    // different moments. Available and in-flight bytes, for instance, need not add up to the
    // budget while requests come and go.
    registerFamily<Server>(
        *m_metrics, m_publicServer,
        {
            {{"portald.server.budget.available.bytes", "bytes",
              "Bytes the public server's in-flight payload budget can still admit"},
             [](const Server& s) { return s.diagnostics().budgetAvailableBytes; }},
            {{"portald.server.budget.inflight.bytes", "bytes",
              "Bytes currently reserved by admitted public requests (payloads plus zstd decode scratch)"},
             [](const Server& s) { return s.diagnostics().budgetInflightBytes; }},
            {{"portald.server.budget.inflight.requests", "requests",
              "Admitted public requests currently resident (one per request, compressed or not)"},
             [](const Server& s) { return s.diagnostics().budgetInflightRequests; }},
            {{"portald.server.budget.rejected.total", "requests",
              "Requests the byte budget refused to admit (503, before any route ran)"},
             [](const Server& s) { return s.diagnostics().budgetRejectedTotal; }},
            {{"portald.server.connections.open", "connections", "Connections currently open on the public HTTPS listener"},
             [](const Server& s) { return s.diagnostics().connectionsOpen; }},
            {{"portald.server.connections.max", "connections",
              "Connections the listener accepts at once ('portald.max_parallel_connections'); over it new connections "
              "wait in the backlog instead of being refused"},
             [](const Server& s) { return s.diagnostics().connectionsMax; }},
            {{"portald.server.connections.handshaking", "connections",
              "Connections still in the TLS handshake (a subset of connections.open); an honest one leaves it in "
              "milliseconds"},
             [](const Server& s) { return s.diagnostics().connectionsHandshaking; }},
            {{"portald.server.handshake.timeouts.total", "connections",
              "Connections closed for not completing the TLS handshake within 'portald.http_read_timeout'"},
             [](const Server& s) { return s.diagnostics().handshakeTimeoutsTotal; }},
            {{"portald.server.handshake.rejected_per_source.total", "connections",
              "Connections closed at once because their address already had 'portald.max_handshakes_per_source' TLS "
              "handshakes in progress"},
             [](const Server& s) { return s.diagnostics().handshakeRejectedPerSourceTotal; }},
        });
    // Kept out of the family because the value is a double: the days go negative after expiry,
    // which the family's unsigned long cannot carry.
    m_metrics->registerPullMetricDouble(
        "portald.server.tls.cert_expiry_days",
        [this]
        {
            return m_publicServer.readLocked(
                [](const Server& s)
                {
                    // The day count may be absent, and then 0.0 is reported, the same as a count
                    // of exactly zero. A count of 12 gives 12.0 and -3 gives -3.0.
                    const auto days = s.certificateStatus().expiresInDays;
                    return days ? static_cast<double>(*days) : 0.0;
                },
                0.0);
        },
        "Days until the served TLS certificate expires (negative once expired; 0 while the listener is down)", "days");
    registerFamily<Server>(*m_metrics, m_publicServer,
                           {{{"portald.server.tls.ca_matches_leaf", "flag",
                              "1 when the served certificate chains to remote.https.ca_certificate"},
                             [](const Server& s)
                             {
                                 // Two cases fold into 0 here: the match is unknown, or it is
                                 // known to be false. tlsCaMatchesLeaf in the module's C front
                                 // keeps them apart as -1 and 0.
                                 const auto flag = s.certificateStatus().caMatchesLeaf;
                                 return flag && *flag ? 1UL : 0UL;
                             }}});
    using Limiter = downstream::DeferredWorkLimiter;
    // Read on the strong reference, after the reference's mutex.
    const auto limiterPull = [this](unsigned long (*read)(const Limiter&))
    {
        // read is a plain function pointer, so the copy holds nothing that could dangle. this is
        // captured too, which means the facade must outlive the registered callbacks.
        return [this, read]
        {
            // The strong reference keeps the limiter alive through the read even if a stop drops
            // the facade's share meanwhile. The reference's mutex is held just inside lock().
            const auto limiter = m_publicLimiter.lock();
            return limiter ? read(*limiter) : 0UL;
        };
    };
    m_metrics->registerPullMetric("portald.forwarder.deferred.inflight",
                                  limiterPull([](const Limiter& l) { return static_cast<unsigned long>(l.inUse.load()); }),
                                  "Requests currently parked awaiting a downstream service", "requests");
    m_metrics->registerPullMetric(
        "portald.forwarder.deferred.capacity",
        limiterPull([](const Limiter& l) { return static_cast<unsigned long>(l.capacity); }),
        "Configured deferred-work slot cap, 'portald.max_deferred_requests' (reads 0 only while the module is stopped)",
        "requests");
    m_metrics->registerPullMetric(
        "portald.forwarder.deferred.rejected.total",
        limiterPull([](const Limiter& l) { return static_cast<unsigned long>(l.rejectedTotal.load()); }),
        "Requests shed with 503 because every deferred-work slot was taken", "requests");
}

// Follows the same scheme for the admin server: point first, register once. m_adminServer has to
// be set before the call, because an empty pointer would leave the gauges at 0 until the next one.
void PortaldModuleFacade::registerAdminTransportDiagnostics()
{
    m_adminTransport.point(m_adminServer);
    if (!m_adminTransport.firstRegistration())
    {
        return;
    }
    using Admin = kelto::uds_http::IUdsHttpServer;
    // A 0 in these rows can mean an idle server or one that is gone, since the fallback is 0 as
    // well.
    registerFamily<Admin>(
        *m_metrics, m_adminTransport,
        {
            {{"portald.admin.server.budget.available.bytes", "bytes",
              "Bytes the admin server's in-flight payload budget can still admit"},
             [](const Admin& a) { return a.diagnostics().budgetAvailableBytes; }},
            {{"portald.admin.server.budget.inflight.bytes", "bytes", "Bytes currently reserved by admitted admin requests"},
             [](const Admin& a) { return a.diagnostics().budgetInflightBytes; }},
            {{"portald.admin.server.budget.inflight.requests", "requests",
              "Admin requests currently holding a budget reservation"},
             [](const Admin& a) { return a.diagnostics().budgetInflightRequests; }},
            {{"portald.admin.server.sessions.live", "connections",
              "Open admin socket connections, deferred replies included"},
             [](const Admin& a) { return a.diagnostics().liveSessions; }},
            {{"portald.admin.server.sessions.data", "connections", "Admin sessions classified on data-class routes"},
             [](const Admin& a) { return a.diagnostics().dataSessions; }},
            {{"portald.admin.server.sessions.control", "connections",
              "Admin sessions classified on control-class routes"},
             [](const Admin& a) { return a.diagnostics().controlSessions; }},
            {{"portald.admin.server.sessions.liveness", "connections",
              "Admin sessions classified on liveness-class routes"},
             [](const Admin& a) { return a.diagnostics().livenessSessions; }},
            {{"portald.admin.server.rejected.budget", "requests",
              "Admin requests answered 503 because the in-flight payload budget was exhausted"},
             [](const Admin& a) { return a.diagnostics().rejectedBudget; }},
            {{"portald.admin.server.rejected.session_cap", "requests",
              "Admin requests answered 503 because their class session cap was reached"},
             [](const Admin& a) { return a.diagnostics().rejectedSessionCap; }},
            {{"portald.admin.server.rejected.shutdown", "requests",
              "Admin requests answered 503 because the server was already stopping"},
             [](const Admin& a) { return a.diagnostics().rejectedShutdown; }},
            {{"portald.admin.server.rejected.no_response", "requests",
              "Admin requests answered 503 because their handler produced no response"},
             [](const Admin& a) { return a.diagnostics().rejectedNoResponse; }},
        });
}

// buildRouteContext calls this on each start with a newly made keystore. The reference is weak, so
// the gauges fall to 0 once the last owner lets go of the keystore.
void PortaldModuleFacade::registerKeystoreDiagnostics(const std::shared_ptr<auth::Keystore>& keystore)
{
    m_keystore.point(keystore);
    if (!m_keystore.firstRegistration())
    {
        return;
    }
    // Unlike registerFamily, this takes a strong reference first and reads outside the reference's
    // mutex, so a slow read does not hold up point() or another pull.
    const auto pull = [this](unsigned long (*read)(const auth::Keystore&))
    {
        return [this, read]
        {
            const auto keys = m_keystore.lock();
            return keys ? read(*keys) : 0UL;
        };
    };
    // The count is clamped while still signed. A value of -1 cast directly would wrap to the
    // largest unsigned long, whereas max(0, -1) reports 0. The explicit std::int64_t is needed
    // because the literal 0 is an int and deduction would see two types.
    m_metrics->registerPullMetric(
        "portald.auth.keystore.agents",
        pull([](const auth::Keystore& k) { return static_cast<unsigned long>(std::max<std::int64_t>(0, k.agentsLoaded())); }),
        "Agents with a usable key after the last successful client.keys load", "agents");
    // Clamped like the agent count, so a negative value shows as 0 and not as a huge number.
    m_metrics->registerPullMetric(
        "portald.auth.keystore.entries_skipped",
        pull([](const auth::Keystore& k)
             { return static_cast<unsigned long>(std::max<std::int64_t>(0, k.entriesSkipped())); }),
        "client.keys lines the last successful load could not use (bad field count, non-numeric id, unparseable ip "
        "column, or undecodable key); comments and removed entries excluded",
        "entries");
    m_metrics->registerPullMetric("portald.auth.keystore.reloads.total",
                                  pull([](const auth::Keystore& k) { return static_cast<unsigned long>(k.reloadsTotal()); }),
                                  "Successful client.keys loads (startup load included)", "count");
    m_metrics->registerPullMetric(
        "portald.auth.keystore.reload_failures.total",
        pull([](const auth::Keystore& k) { return static_cast<unsigned long>(k.reloadFailuresTotal()); }),
        "Failed client.keys loads: unreadable file, or torn reads on every attempt", "count");
}

// Repeated calls just move the reference to the given source; the gauges are registered by the
// first one. The caller must keep the source alive, as the reference does not.
void PortaldModuleFacade::registerTokenKeySourceDiagnostics(const std::shared_ptr<auth::TokenKeySource>& source)
{
    m_tokenSource.point(source);
    if (!m_tokenSource.firstRegistration())
    {
        return;
    }
    using Tokens = auth::TokenKeySource;
    registerFamily<Tokens>(
        *m_metrics, m_tokenSource,
        {
            {{"portald.enroll.token_store.tokens", "tokens",
              "Enrollment tokens with a credential currently replicated from /etc/kelto-manager/enrollment_tokens.json"},
             [](const Tokens& t) { return static_cast<unsigned long>(t.diagnostics().tokens); }},
            {{"portald.enroll.token_store.reloads.total", "count",
              "Successful loads of the enrollment token store (the initial one included)"},
             [](const Tokens& t) { return static_cast<unsigned long>(t.diagnostics().reloadsTotal); }},
            {{"portald.enroll.token_store.reload_failures.total", "count",
              "Loads of the enrollment token store that kept the previous replica (malformed or torn file)"},
             [](const Tokens& t) { return static_cast<unsigned long>(t.diagnostics().reloadFailuresTotal); }},
        });
}

// May be called again with a new client: the reference moves to it and the existing gauges follow.
void PortaldModuleFacade::registerEnrolldQueueDiagnostics(const std::shared_ptr<enrollment::EnrolldClient>& client)
{
    m_enrolldQueue.point(client);
    if (!m_enrolldQueue.firstRegistration())
    {
        return;
    }
    using Client = enrollment::EnrolldClient;
    // Depth and capacity come from separate queueDiagnostics() calls, so a ratio of the two is
    // approximate while the queue is moving.
    registerFamily<Client>(
        *m_metrics, m_enrolldQueue,
        {
            {{"portald.enroll.enrolld.queue.depth", "requests", "Enrollment requests waiting for an enrolld worker"},
             [](const Client& c) { return static_cast<unsigned long>(c.queueDiagnostics().depth); }},
            {{"portald.enroll.enrolld.queue.capacity", "requests",
              "Configured depth of the enrolld request queue ('portald.enrolld_max_queue_size')"},
             [](const Client& c) { return static_cast<unsigned long>(c.queueDiagnostics().capacity); }},
            {{"portald.enroll.enrolld.queue.rejected.total", "requests",
              "Enrollment requests refused because the enrolld queue was full (the saturation share of "
              "portald.enroll.enrolld_unavailable)"},
             [](const Client& c) { return static_cast<unsigned long>(c.queueDiagnostics().rejectedTotal); }},
        });
}

// startHttpServer passes the registry of its route context, which is a local there. The gauge
// therefore shows a count for as long as something else, such as a route, holds the registry, and
// 0 afterwards.
void PortaldModuleFacade::registerControlRegistryDiagnostics(const std::shared_ptr<control::AgentRegistry>& registry)
{
    m_controlRegistry.point(registry);
    if (!m_controlRegistry.firstRegistration())
    {
        return;
    }
    // The three opening braces are the row list, its single row and that row's Pull.
    registerFamily<control::AgentRegistry>(
        *m_metrics, m_controlRegistry,
        {{{"portald.control.registry.agents", "agents", "Agents currently tracked by the /control registry"},
          [](const control::AgentRegistry& r) { return static_cast<unsigned long>(r.size()); }}});
}

// The rate limiters have no DiagnosticReference. Their callbacks read the facade's own pointers
// under m_rateLimiterMutex, and m_rateLimitersRegistered does the work of firstRegistration().
void PortaldModuleFacade::registerRateLimitDiagnostics()
{
    {
        // The inner block releases the mutex before any registration. The callbacks take the same
        // mutex, so holding it here would deadlock if the manager ran one while registering it.
        std::lock_guard lock(m_rateLimiterMutex);
        // Testing and setting the flag under one lock lets a single caller through, even when two
        // arrive together.
        if (std::exchange(m_rateLimitersRegistered, true))
        {
            return;
        }
    }
    // Pointers to members are passed instead of the limiters, so a pull sees what the member holds
    // at that moment, including a limiter replaced or reset since registration.
    registerRateLimiter(&PortaldModuleFacade::m_enrollLimiter, "enroll", "POST /enroll (verified credential)");
    registerRateLimiter(&PortaldModuleFacade::m_enrollUnverifiedLimiter, "enroll.unverified",
                        "POST /enroll (unverified: re-enrollment, no credential or spent token)");
    registerRateLimiter(&PortaldModuleFacade::m_cacertsLimiter, "cacerts", "GET /cacerts");
}

// Registers three gauges for one limiter. The segment goes into the names, so "enroll.unverified"
// gives "portald.enroll.unverified.rate_limit.limit", ".burst" and ".available"; the label opens
// the descriptions.
void PortaldModuleFacade::registerRateLimiter(std::shared_ptr<http::EndpointRateLimiter> PortaldModuleFacade::*member,
                                              const char* segment,
                                              const char* label)
{
    const std::string prefix = std::string("portald.") + segment + ".rate_limit.";
    using Diagnostics = http::EndpointRateLimiter::Diagnostics;
    const auto pull = [this, member](double (*read)(const Diagnostics&))
    {
        return [this, member, read]
        {
            // The mutex covers both the pointer test and the read, so the reference taken next
            // stays valid throughout. Code that assigns these members must hold it too, since a
            // shared_ptr object may not be read and written concurrently.
            std::lock_guard lock(m_rateLimiterMutex);
            const auto& limiter = this->*member;
            // Fractions are cut off: 2.9 tokens read as 2, and a rate of 0.5 reads as 0, just like
            // a disabled limit. The max gives 0 for negatives and also for NaN, because it returns
            // its first argument when the comparison is false; casting -3.0 or NaN to unsigned
            // long would be undefined.
            return limiter ? static_cast<unsigned long>(std::max(0.0, std::trunc(read(limiter->diagnostics())))) : 0UL;
        };
    };
    m_metrics->registerPullMetric(
        prefix + "limit", pull([](const Diagnostics& d) { return d.ratePerSecond; }),
        std::string(label)
            + " requests per second THIS NODE is willing to serve on the route (0 when the limit is disabled)",
        "requests_per_second");
    m_metrics->registerPullMetric(prefix + "burst", pull([](const Diagnostics& d) { return d.burst; }),
                                  std::string(label) + " requests servable back to back before the rate paces them",
                                  "requests");
    m_metrics->registerPullMetric(
        prefix + "available", pull([](const Diagnostics& d) { return d.tokens; }),
        std::string(label)
            + " allowance left unspent right now: near zero means the route is at its ceiling and further requests "
              "are being refused with 429",
        "requests");
}

} // namespace portald
