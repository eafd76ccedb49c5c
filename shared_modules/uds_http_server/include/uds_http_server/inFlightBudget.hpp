// InFlightBudget of inFlightBudget.cpp, shared by this server and the agents' HTTPS server.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace kelto::uds_http
{

// Request bytes that admitted requests and body decoding hold at once across
// all connections of one server; lock-free. A capacity of 0 disables the byte
// limit; counted reservations still count their requests. The Unix-socket
// server and the agents' HTTPS server each keep one per start.
class InFlightBudget
{
public:
    // A claim on the budget; moving leaves the source empty.
    class Reservation
    {
    public:
        Reservation() = default;
        Reservation(InFlightBudget* budget, uint64_t bytes, bool counted) noexcept;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

        // Gives the bytes (and the resident count) back; returns the budget
        // held, null when empty.
        InFlightBudget* releaseIfOwned() noexcept;
        // Takes bytes more from an enabled budget; false when fewer are
        // available or the reservation is empty.
        bool tryGrow(uint64_t bytes) noexcept;
        // From now on the claim counts one resident request.
        void markCounted() noexcept;

        InFlightBudget* budget() const { return m_budget; }
        uint64_t bytes() const { return m_bytes; }
        bool counted() const { return m_counted; }

    private:
        InFlightBudget* m_budget {nullptr};
        uint64_t m_bytes {0};
        bool m_counted {false};
    };

    explicit InFlightBudget(uint64_t capacity);
    InFlightBudget(const InFlightBudget&) = delete;
    InFlightBudget& operator=(const InFlightBudget&) = delete;

    // Uncounted; empty when the bytes are not available.
    std::optional<Reservation> tryReserve(uint64_t bytes);
    // One resident request with its bytes; a refusal is counted in rejected.
    std::optional<Reservation> tryAdmit(uint64_t bytes);

    // A request shed after its admission (its body outgrew the budget).
    void countRejected() { m_rejected.fetch_add(1, std::memory_order_relaxed); }

    uint64_t capacity() const { return m_capacity; }
    uint64_t available() const { return m_available.load(std::memory_order_relaxed); }
    uint64_t resident() const { return m_resident.load(std::memory_order_relaxed); }
    uint64_t rejected() const { return m_rejected.load(std::memory_order_relaxed); }

private:
    bool take(uint64_t bytes);

    const uint64_t m_capacity;
    std::atomic<uint64_t> m_available;
    std::atomic<uint64_t> m_resident {0};
    std::atomic<uint64_t> m_rejected {0};
};

// The names the Unix-socket server's own code gives them.
using InflightBudget = InFlightBudget;
using BudgetReservation = InFlightBudget::Reservation;

} // namespace kelto::uds_http
