/*
 * Counts bytes against a shared atomic budget and gives them back through a move-only owner. A
 * successful tryTake lowers available; a BudgetReservation built for the same amount then carries
 * it, and its release adds the bytes back and lowers resident by one. Neither tryTake nor the
 * constructor raises resident, so whoever creates a reservation must count it there first, or the
 * unsigned counter wraps.
 */
#ifndef UDS_HTTP_SERVER_INFLIGHT_BUDGET_HPP
#define UDS_HTTP_SERVER_INFLIGHT_BUDGET_HPP

#include <atomic>
#include <cstdint>

namespace kelto::uds_http
{

/// Bytes that admitted requests may hold at once; capacity 0: no byte limit.
struct InflightBudget
{
    std::atomic<uint64_t> capacity {0};
    std::atomic<uint64_t> available {0};
    std::atomic<uint64_t> resident {0};

    // Three separate stores: a take or release running in between would leave available out of
    // step with capacity.
    void reset(uint64_t bytes)
    {
        capacity.store(bytes);
        available.store(bytes);
        resident.store(0);
    }

    /// Takes the bytes unless fewer are available.
    bool tryTake(uint64_t bytes)
    {
        auto free = available.load();
        do
        {
            // A failed exchange reloads free, so this check runs again on the current value. With
            // 100 available and two takers of 60, one leaves 40 and the other then sees 40 < 60.
            if (free < bytes)
            {
                return false;
            }
        } while (!available.compare_exchange_weak(free, free - bytes));
        return true;
    }
};

/// Given back exactly once, when its holder (the session, later the request) goes away.
class BudgetReservation
{
public:
    BudgetReservation() = default;
    BudgetReservation(InflightBudget* budget, uint64_t bytes)
        : m_budget(budget)
        , m_bytes(bytes)
    {
    }
    BudgetReservation(BudgetReservation&& other) noexcept
        : m_budget(other.m_budget)
        , m_bytes(other.m_bytes)
    {
        other.m_budget = nullptr;
    }
    BudgetReservation& operator=(BudgetReservation&& other) noexcept
    {
        if (this != &other)
        {
            // The old reservation is paid back before its pointer is overwritten, or its bytes
            // would stay taken.
            release();
            m_budget = other.m_budget;
            m_bytes = other.m_bytes;
            other.m_budget = nullptr;
        }
        return *this;
    }
    BudgetReservation(const BudgetReservation&) = delete;
    BudgetReservation& operator=(const BudgetReservation&) = delete;
    ~BudgetReservation() { release(); }

    void release()
    {
        if (m_budget == nullptr)
        {
            return;
        }
        // A reservation of 0 bytes still counts as resident, so only the byte part is skipped.
        if (m_bytes != 0)
        {
            m_budget->available.fetch_add(m_bytes);
        }
        m_budget->resident.fetch_sub(1);
        m_budget = nullptr;
    }

private:
    InflightBudget* m_budget {nullptr};
    uint64_t m_bytes {0};
};

} // namespace kelto::uds_http

#endif // UDS_HTTP_SERVER_INFLIGHT_BUDGET_HPP
