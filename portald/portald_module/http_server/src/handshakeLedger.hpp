#pragma once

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
// limit, the oldest unfinished handshakes are cut so that stalled peers cannot
// keep the slots from new agents. Its mutex is a leaf lock.
class HandshakeLedger : public std::enable_shared_from_this<HandshakeLedger>
{
public:
    struct Entry
    {
        uint64_t handshakeId {0};
    };

    // A claim on the ledger, given back once when released: a Share stands
    // for one handshake in progress; a Seat for one connection's entry, owned
    // by the connection, so that the entry leaves with its socket whichever
    // way that closes.
    enum class Holds
    {
        Handshake,
        Connection,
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

    // Ends a handshake that has not finished; called outside the ledger's lock.
    using Cutter = std::function<void()>;

    // Enters the connection; its entry stays until the seat is released.
    Seat enter(uint64_t connectionId);
    // An empty share: the address already has its cap of handshakes.
    Share beginHandshake(uint64_t connectionId, const std::string& source);
    // How the handshake of the share can be cut; a handshake without one is
    // never chosen. Cuts the oldest handshakes when the slots are short.
    void armCutter(const Share& share, Cutter cutter);
    void release(uint64_t handshakeId);
    void closed(uint64_t connectionId);
    void recordTimeout();
    void setMaxPerSource(uint64_t n);
    // Open connections from which on the oldest handshakes are cut; 0: never.
    void setSlotLimit(uint64_t n);
    // Forgets connections, handshakes and addresses; counters stay.
    void reset();
    HandshakeLedgerSnapshot snapshot() const;

private:
    struct InProgress
    {
        std::string source;
        Cutter cutter;
        bool cut {false};
    };

    void releaseLocked(uint64_t handshakeId);
    std::vector<Cutter> cuttersDueLocked(uint64_t newest);

    mutable std::mutex m_mutex;
    uint64_t m_maxPerSource {0};
    uint64_t m_slotLimit {0};
    std::unordered_map<uint64_t, Entry> m_entries;
    // Ordered by id, so the oldest handshake comes first.
    std::map<uint64_t, InProgress> m_inProgress;
    uint64_t m_cutPending {0};
    std::unordered_map<std::string, uint64_t> m_perSource;
    uint64_t m_nextId {1};
    uint64_t m_timeouts {0};
    uint64_t m_rejectedPerSource {0};
};

} // namespace portald::http
