// RequestIntake of requestIntake.cpp, private to the HTTPS server.
#pragma once

// How a request's body is taken in: once the head has arrived and before any
// body byte is read, the route's head check runs (a refused head gets its
// answer and the body is never read) and the body is charged to the in-flight
// budget (beyond it the body is read and dropped, and the answer is 503; beyond
// the share of a route whose credential is not verified yet, the 503 is given
// with the body unread and the connection closes), so what is held for all
// requests stays within the budget.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <restinio/all.hpp>

#include "portald/http_server/httpTypes.hpp"
#include "portald/http_server/inFlightBudget.hpp"
#include "handshakeLedger.hpp"
#include "log_throttle/logThrottle.hpp"
#include "sourceShares.hpp"

namespace portald::http
{

// What a head field's record costs beside its bytes, as the heads budget is charged.
inline constexpr uint64_t kHeadFieldOverhead = 128;
// Every request is charged this much besides its body.
inline constexpr uint64_t kRequestOverhead = 4096;
// What an established connection is charged whatever it reads: more than an idle
// one holds (its session and read buffer, about 32 KiB), to cover the record
// buffers its TLS session takes while it reads and writes.
inline constexpr uint64_t kConnectionCost = 96 * 1024;

// The connection's strand, and a timer on it: made from the strand itself, it holds no executor on the heap.
using Strand = restinio::asio_ns::strand<restinio::asio_ns::any_io_executor>;
using StrandTimer = restinio::asio_ns::basic_waitable_timer<std::chrono::steady_clock,
                                                            restinio::asio_ns::wait_traits<std::chrono::steady_clock>,
                                                            Strand>;

// The library's method mapper with the intake's parser callbacks.
struct IntakeMethods : restinio::default_http_methods_t
{
};

struct IntakeRoute
{
    Method method;
    // Under the global prefix.
    std::string fullPath;
    bool admitted;
    RouteIntake intake;
};

// What all connections of one start share.
class IntakePolicy
{
public:
    IntakePolicy(std::vector<IntakeRoute> routes,
                 InFlightBudget* budget,
                 InFlightBudget* unverifiedShare,
                 InFlightBudget* heads,
                 common::LogThrottle* budgetThrottle,
                 uint64_t maxBodySize,
                 std::chrono::seconds readLimit,
                 SourceShares* sourceParts = nullptr);

    // The index of the route the router will choose for the head; empty when
    // none, or when a route's path is a template this cannot tell.
    std::optional<std::size_t> match(Method method, std::string_view target, bool& unsure) const;
    const IntakeRoute& route(std::size_t index) const { return m_routes[index]; }
    InFlightBudget& budget() const { return *m_budget; }
    // What the requests of unverified routes may hold together, on top of their charge to the budget.
    InFlightBudget& unverifiedShare() const { return *m_unverifiedShare; }
    // What each source holds of the unverified share; null: no part per source.
    SourceShares* sourceParts() const { return m_sourceParts; }
    // What the heads of all connections hold together, from their first byte
    // until their request is answered.
    InFlightBudget& heads() const { return *m_heads; }
    uint64_t maxBodySize() const { return m_maxBodySize; }
    // The longest body the route takes.
    uint64_t bodyLimit(const IntakeRoute& route) const;
    // A request must be read whole this long after its first byte.
    std::chrono::seconds readLimit() const { return m_readLimit; }
    // Counts and logs (throttled) one request shed at the budget.
    void warnBudgetExhausted() const;
    // Logs (throttled) one connection closed for want of room for its head.
    void warnHeadsExhausted() const;

private:
    std::vector<IntakeRoute> m_routes;
    InFlightBudget* m_budget;
    InFlightBudget* m_unverifiedShare;
    InFlightBudget* m_heads;
    common::LogThrottle* m_budgetThrottle;
    uint64_t m_maxBodySize;
    std::chrono::seconds m_readLimit;
    SourceShares* m_sourceParts;
};

// One connection's intake; the parser callbacks find it through the scope
// that its socket opens around every completion.
class RequestIntake
{
public:
    explicit RequestIntake(std::shared_ptr<const IntakePolicy> policy);

    void setPeer(std::string peer) { m_peer = std::move(peer); }
    // From now on the ledger is told of the connection's requests and of a
    // credential its heads show.
    void track(std::shared_ptr<HandshakeLedger> ledger, uint64_t connectionId)
    {
        m_ledger = std::move(ledger);
        m_connectionId = connectionId;
    }
    // From now on a request still being read at the policy's read limit is
    // cut; the timer runs on the connection's strand and does nothing once
    // the connection is gone.
    void limitReads(Strand strand,
                    std::weak_ptr<void> connection,
                    std::function<void()> cut);

    // What the head decided, taken by the dispatcher of the request.
    struct Admission
    {
        // The head of this request went through the intake.
        bool decided {false};
        // Its body was kept for an admitted route and is charged.
        bool kept {false};
        // An answer given instead of the handler's.
        std::optional<HttpResponse> early;
        // The body was left unread: the connection closes after the answer.
        bool skipped {false};
        InFlightBudget::Reservation reservation;
        // The unverified share's part of the charge.
        InFlightBudget::Reservation share;
        // The same bytes again, as the request's source's part of the share.
        SourceShares::Claim sourcePart;
        // What the head holds.
        InFlightBudget::Reservation head;
        // The request in the ledger, until it is answered.
        HandshakeLedger::RequestHold request;
    };
    Admission take();

    // Where the socket's last read put its bytes; the parser has not gone past them.
    void readInto(char* bytes, std::size_t length)
    {
        m_lastRead = bytes;
        m_lastReadLength = length;
    }
    // After a head refused with its body unread: what was read beyond it
    // becomes blank lines the parser skips, and nothing more is read, so the
    // answers of earlier requests are written before the connection closes.
    void stopReading();
    bool readingStopped() const { return m_readingStopped; }

    void messageBegin();
    void messageComplete();
    int headersComplete(http_parser* parser);
    int body(http_parser* parser, const char* at, std::size_t length);
    // Charges head bytes (a new field costs its record too) before they are
    // kept; false when the heads budget has no room: the connection closes.
    bool chargeHead(std::size_t length, bool newField);

    static RequestIntake* current();

    // Makes the intake current on this thread for its lifetime.
    class Scope
    {
    public:
        explicit Scope(RequestIntake* intake);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RequestIntake* m_previous;
    };

private:
    void refuseAtBudget(restinio::impl::http_parser_ctx_t& context);
    enum class Charge
    {
        Taken,
        // The unverified share or the source's part of it has no room.
        NoShare,
        NoBudget,
    };
    // Takes the body's charge from the budget and, for a route whose head did
    // not verify the credential, from its share and the source's part of it,
    // with the connection's own cost.
    Charge charge(const IntakeRoute* route, bool verified, uint64_t bytes);
    // Answers the request without reading its body.
    int skipBody(HttpResponse refusal);
    bool grow(uint64_t bytes);

    std::shared_ptr<const IntakePolicy> m_policy;
    std::string m_peer;
    std::shared_ptr<HandshakeLedger> m_ledger;
    uint64_t m_connectionId {0};
    Admission m_admission;
    InFlightBudget::Reservation m_head;
    // The body is kept for the handler (else it is read and dropped).
    bool m_keep {false};
    // Body bytes are charged as they grow (no length was announced).
    bool m_growing {false};
    uint64_t m_bodySeen {0};
    uint64_t m_bodyCharged {0};
    // The longest body the request's route takes.
    uint64_t m_bodyLimit {0};
    char* m_lastRead {nullptr};
    std::size_t m_lastReadLength {0};
    bool m_readingStopped {false};
    std::optional<StrandTimer> m_readTimer;
    std::weak_ptr<void> m_connection;
    std::function<void()> m_cutRead;
};

} // namespace portald::http

namespace restinio::impl
{
template<>
http_parser_settings create_parser_settings<portald::http::IntakeMethods>() noexcept;
} // namespace restinio::impl
