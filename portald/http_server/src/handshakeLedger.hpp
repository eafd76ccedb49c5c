// HandshakeLedger of handshakeLedger.cpp, private to the HTTPS server.
#pragma once
// The connection and handshake ledger one server start shares between the
// handshake guard, the request intake and the dispatcher.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelto_clock/steadyClock.hpp"
#include "fairShare.hpp"

namespace portald::http
{

struct HandshakeLedgerSnapshot
{
    uint64_t connections {0};
    uint64_t handshaking {0};
    uint64_t timeouts {0};
    uint64_t rejectedPerSource {0};
};

// The connections that entered the TLS handshake, the handshakes in progress
// and their count per peer address. When open connections reach the slot
// limit, or what the handshakes in progress hold passes its bound, unfinished
// handshakes older than a floor are cut by the fair share of their sources
// (sourceKey of the address: a /64 for IPv6), so that stalled peers cannot
// keep the slots or the memory from new agents; beyond the bound a handshake
// waits for room instead. An address whose handshake was cut is refused for a
// while. Established connections that have shown no credential are shared the
// same way. Its mutex is a leaf lock.
class HandshakeLedger : public std::enable_shared_from_this<HandshakeLedger>
{
public:
    // Ends a handshake that has not finished, or a connection that gives
    // way; called outside the ledger's lock.
    using Cutter = std::function<void()>;
    // Why a handshake is cut.
    enum class Cut
    {
        SlotsShort,
        OverBound,
    };
    using HandshakeCutter = std::function<void(Cut)>;

    struct Entry
    {
        uint64_t handshakeId {0};
        // Handshake done: the connection holds its TLS stream.
        bool established {false};
        // A head of the connection showed a valid credential.
        bool credentialed {false};
        // Requests read whole, until they are answered.
        uint64_t busy {0};
        // The source of its handshake.
        std::string source;
        // How the connection gives way; empty once it has.
        Cutter cutter;
    };

    // A claim on the ledger, given back once when released: a Share stands
    // for one handshake in progress; a Seat for one connection's entry, owned
    // by the connection, so that the entry leaves with its socket whichever
    // way that closes; a RequestHold for one request of a connection.
    enum class Holds
    {
        Handshake,
        Connection,
        Request,
    };
    template<Holds What>
    class Token
    {
    public:
        Token() = default;
        Token(std::shared_ptr<HandshakeLedger> ledger, uint64_t id);
        Token(Token&& other) noexcept;
        Token& operator=(Token&& other) noexcept;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token();

        void release();
        explicit operator bool() const { return m_ledger != nullptr; }
        // The handshake's or the connection's id.
        uint64_t id() const { return m_id; }

    private:
        std::shared_ptr<HandshakeLedger> m_ledger;
        uint64_t m_id {0};
    };
    using Share = Token<Holds::Handshake>;
    using Seat = Token<Holds::Connection>;
    using RequestHold = Token<Holds::Request>;

    explicit HandshakeLedger(common::SteadyClock clock = common::steadyNowNs);

    // Enters the connection; its entry stays until the seat is released.
    Seat enter(uint64_t connectionId);
    // Why a handshake was refused.
    enum class Refusal
    {
        None,
        Cap,      // its address has its cap of handshakes in progress
        AfterCut, // its address waits after one of its handshakes was cut
    };
    // An empty share when refused, and why in `why` when given.
    Share beginHandshake(uint64_t connectionId, const std::string& peer, Refusal* why = nullptr);
    // How the handshake of the share can be cut; a handshake without one is
    // never chosen. Cuts handshakes by their sources' share when the slots are short.
    void armCutter(const Share& share, HandshakeCutter cutter);
    // What the handshake of the share holds now, in bytes. Beyond the bound
    // other handshakes are cut by their sources' share until those in
    // progress hold no more, or none is old enough to be cut.
    void charge(const Share& share, uint64_t bytes);
    // As charge, but where the bytes would still pass the bound after those
    // old enough gave way, nothing is charged and false is returned: the
    // handshake waits, and `room` is called (outside the lock) once it may try
    // again: those `ready` to finish (their opening whole) before those that
    // would read more, then the waiter whose source holds the least, then the
    // one that waits the longest; a ready one holds little and is never cut
    // for room. One not ready whose source holds others beyond its part of the
    // bound gives way itself instead of waiting, its bytes left to no one in
    // the kernel. A waiter may be asked to try again on its own after
    // `retryIn` nanoseconds (0: not asked), when the first of those in
    // progress passes the floor, and again each time it still finds no
    // room then. False too, without a call, for a handshake whose cut is
    // under way.
    bool chargeOrWait(const Share& share, uint64_t bytes, Cutter room, bool ready, int64_t* retryIn = nullptr);
    // The address of the share's handshake, cut by the server, waits before it opens again.
    void holdBack(const Share& share);
    void release(uint64_t handshakeId);
    void closed(uint64_t connectionId);
    void recordTimeout();
    void setMaxPerSource(uint64_t n);
    // Open connections from which on the oldest handshakes are cut; 0: never.
    void setSlotLimit(uint64_t n);
    // Bytes the handshakes in progress may hold together; 0: no bound.
    void setHandshakeBound(uint64_t bytes);
    // No handshake younger than a quarter of the deadline is cut to make room
    // (but an opening read beyond its first read), and an address whose
    // handshake was cut waits a tenth of it before it may open again.
    void setHandshakeDeadline(int64_t nanoseconds);
    // How long an address waits after a cut, in nanoseconds.
    int64_t waitAfterCut() const;
    // Whether open connections leave at least half the slots free.
    bool slotsToSpare() const;
    // Whether a handshake whose ClientHello is whole waits for room while the bound is passed.
    bool wholeOpeningsWait() const;
    // What established connections that have shown no credential hold
    // together while they wait for a request or read one; beyond it they give
    // way by their sources' share; 0: no bound.
    void setUnverifiedBound(uint64_t bytes);
    // The connection's handshake is done; until it shows a credential it holds
    // the bytes whenever no request of it is under way, and the cutter is how
    // it gives way.
    void established(uint64_t connectionId, Cutter cutter, uint64_t bytes);
    // A request of the connection read whole (and charged on its own), until
    // the hold is released.
    RequestHold requestBegun(uint64_t connectionId);
    void requestEnded(uint64_t connectionId);
    // A head of the connection showed a valid credential: it never gives way.
    void credentialShown(uint64_t connectionId);
    // Called outside the lock when the last of a crowd of connections without
    // a credential has closed: what they held is free.
    void whenCrowdGone(std::function<void()> call);
    // Forgets connections, handshakes and addresses; counters stay.
    void reset();
    HandshakeLedgerSnapshot snapshot() const;

private:
    struct InProgress
    {
        std::string address;
        std::string source;
        HandshakeCutter cutter;
        bool cut {false};
        uint64_t charged {0};
        // Woken with room for its session: what others take before it looks again is not its to wait for.
        bool granted {false};
    };

    void releaseLocked(uint64_t handshakeId);
    // Of the handshakes waiting for room that still wait, the one whose source holds the least.
    Cutter roomLocked();
    void holdBackLocked(const std::string& address);
    std::vector<Cutter> cuttersDueLocked(uint64_t newest);
    std::vector<Cutter> overBoundLocked(uint64_t newest);
    // An address whose handshake is cut that waits opens none for a while.
    Cutter cutLocked(uint64_t handshakeId, Cut why, bool waits);
    bool waitingLocked(const std::string& address, int64_t now);
    // Counts the connection among those without a credential when it is one and no request of it is under way.
    void unverifiedLocked(uint64_t connectionId, Entry& entry);
    std::vector<Cutter> unverifiedDueLocked();

    const common::SteadyClock m_clock;
    mutable std::mutex m_mutex;
    uint64_t m_maxPerSource {0};
    uint64_t m_slotLimit {0};
    std::unordered_map<uint64_t, Entry> m_entries;
    // Entries that showed a credential; the others are without one.
    uint64_t m_credentialed {0};
    bool m_crowd {false};
    std::function<void()> m_whenCrowdGone;
    std::unordered_map<uint64_t, InProgress> m_inProgress;
    uint64_t m_cutPending {0};
    // The handshakes in progress with a cutter that are not cut, by source.
    FairShare m_handshakes;
    // Handshakes waiting for room, the first first, with how each is told.
    struct Waiter
    {
        uint64_t id {0};
        bool ready {false};
        // What it asked to hold.
        uint64_t bytes {0};
        Cutter room;
    };
    std::deque<Waiter> m_waitingForRoom;
    // The waiter asked to try again on its own; 0: none.
    uint64_t m_retrying {0};
    // An address whose handshake was cut opens none until then (steady nanoseconds).
    std::unordered_map<std::string, int64_t> m_waiting;
    int64_t m_wait {0};
    int64_t m_floor {0};
    std::unordered_map<std::string, uint64_t> m_perAddress;
    uint64_t m_nextId {1};
    uint64_t m_timeouts {0};
    uint64_t m_rejectedPerSource {0};
    // Established connections without a credential, by source.
    FairShare m_unverified;
    // What each of them holds.
    uint64_t m_connectionCost {0};
};

} // namespace portald::http
