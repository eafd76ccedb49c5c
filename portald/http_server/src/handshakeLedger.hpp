// HandshakeLedger of handshakeLedger.cpp, private to the HTTPS server.
#pragma once
// The connection and handshake ledger one server start shares between the
// handshake guard, the request intake and the dispatcher.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
// limit, or what the handshakes in progress hold passes its bound, the oldest
// unfinished handshakes are cut so that stalled peers cannot keep the slots or
// the memory from new agents. Its mutex is a leaf lock.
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
        // Requests from their first byte until they are answered.
        uint64_t busy {0};
        // Place among the idle connections without a credential; 0: none.
        uint64_t idleSince {0};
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

    // Enters the connection; its entry stays until the seat is released.
    Seat enter(uint64_t connectionId);
    // An empty share: the address already has its cap of handshakes.
    Share beginHandshake(uint64_t connectionId, const std::string& source);
    // How the handshake of the share can be cut; a handshake without one is
    // never chosen. Cuts the oldest handshakes when the slots are short.
    void armCutter(const Share& share, HandshakeCutter cutter);
    // What the handshake of the share holds now, in bytes. Beyond the bound the
    // oldest other handshakes are cut until those in progress hold no more.
    void charge(const Share& share, uint64_t bytes);
    void release(uint64_t handshakeId);
    void closed(uint64_t connectionId);
    void recordTimeout();
    void setMaxPerSource(uint64_t n);
    // Open connections from which on the oldest handshakes are cut; 0: never.
    void setSlotLimit(uint64_t n);
    // Bytes the handshakes in progress may hold together; 0: no bound.
    void setHandshakeBound(uint64_t bytes);
    // What an established connection that has shown no credential holds is
    // bounded as a whole: beyond this many of them idle (no request in
    // progress), the oldest idle one gives way; 0: never.
    void setIdleLimit(uint64_t n);
    // The connection's handshake is done; how it is cut when it gives way.
    void established(uint64_t connectionId, Cutter cutter);
    // A request of the connection, from its first byte until the hold is released.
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
        std::string source;
        HandshakeCutter cutter;
        bool cut {false};
        uint64_t charged {0};
    };

    void releaseLocked(uint64_t handshakeId);
    std::vector<Cutter> cuttersDueLocked(uint64_t newest);
    std::vector<Cutter> overBoundLocked(uint64_t newest);
    Cutter cutLocked(InProgress& handshake, Cut why);
    void idleLocked(uint64_t connectionId, Entry& entry);
    void notIdleLocked(Entry& entry);
    std::vector<Cutter> idleDueLocked();

    mutable std::mutex m_mutex;
    uint64_t m_maxPerSource {0};
    uint64_t m_slotLimit {0};
    std::unordered_map<uint64_t, Entry> m_entries;
    // Entries that showed a credential; the others are without one.
    uint64_t m_credentialed {0};
    bool m_crowd {false};
    std::function<void()> m_whenCrowdGone;
    // Ordered by id, so the oldest handshake comes first.
    std::map<uint64_t, InProgress> m_inProgress;
    uint64_t m_cutPending {0};
    uint64_t m_handshakeBound {0};
    // What the handshakes in progress that are not cut hold.
    uint64_t m_handshakesHold {0};
    std::unordered_map<std::string, uint64_t> m_perSource;
    uint64_t m_nextId {1};
    uint64_t m_timeouts {0};
    uint64_t m_rejectedPerSource {0};
    uint64_t m_idleLimit {0};
    // Idle established connections without a credential, the oldest first.
    std::map<uint64_t, uint64_t> m_idle;
    uint64_t m_nextIdle {1};
};

} // namespace portald::http
