#ifndef PORTALD_HTTP_SERVER_HANDSHAKE_LEDGER_HPP
#define PORTALD_HTTP_SERVER_HANDSHAKE_LEDGER_HPP

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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
// and their count per peer address. Its mutex is a leaf lock.
class HandshakeLedger : public std::enable_shared_from_this<HandshakeLedger>
{
public:
    struct Entry
    {
        uint64_t handshakeId {0};
    };

    // One handshake in progress; gives it back once when released.
    class Share
    {
    public:
        Share() = default;
        Share(std::shared_ptr<HandshakeLedger> ledger, uint64_t id);
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share();

        void release();
        explicit operator bool() const { return m_ledger != nullptr; }

    private:
        std::shared_ptr<HandshakeLedger> m_ledger;
        uint64_t m_id {0};
    };

    // An empty share: the address already has its cap of handshakes.
    Share beginHandshake(uint64_t connectionId, const std::string& source);
    void release(uint64_t handshakeId);
    void closed(uint64_t connectionId);
    void recordTimeout();
    void setMaxPerSource(uint64_t n);
    // Forgets connections, handshakes and addresses; counters stay.
    void reset();
    HandshakeLedgerSnapshot snapshot() const;

private:
    void releaseLocked(uint64_t handshakeId);

    mutable std::mutex m_mutex;
    uint64_t m_maxPerSource {0};
    std::unordered_map<uint64_t, Entry> m_entries;
    std::unordered_map<uint64_t, std::string> m_inProgress;
    std::unordered_map<std::string, uint64_t> m_perSource;
    uint64_t m_nextId {1};
    uint64_t m_timeouts {0};
    uint64_t m_rejectedPerSource {0};
};

} // namespace portald::http

#endif // PORTALD_HTTP_SERVER_HANDSHAKE_LEDGER_HPP
