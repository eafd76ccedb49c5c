// InFlightBudget: lock-free reservations of request bytes, counted or not.
#include <uds_http_server/inFlightBudget.hpp>

#include <utility>

namespace kelto::uds_http
{

// Only records the bytes: the caller has already taken them from the budget, and counted the
// request if `counted` is set.
InFlightBudget::Reservation::Reservation(InFlightBudget* budget, uint64_t bytes, bool counted) noexcept
    : m_budget(budget)
    , m_bytes(bytes)
    , m_counted(counted)
{
}

// The source is left without a budget, so its destructor gives nothing back and the bytes are
// returned once.
InFlightBudget::Reservation::Reservation(Reservation&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr))
    , m_bytes(std::exchange(other.m_bytes, 0))
    , m_counted(std::exchange(other.m_counted, false))
{
}

InFlightBudget::Reservation& InFlightBudget::Reservation::operator=(Reservation&& other) noexcept
{
    // Without this check a self-assignment would give back its own bytes and end up empty.
    if (this != &other)
    {
        releaseIfOwned();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
        m_counted = std::exchange(other.m_counted, false);
    }
    return *this;
}

InFlightBudget::Reservation::~Reservation()
{
    releaseIfOwned();
}

// Clearing m_budget first makes a second call do nothing. Returns the budget that was given back
// to, or null if nothing was held.
InFlightBudget* InFlightBudget::Reservation::releaseIfOwned() noexcept
{
    auto* budget = std::exchange(m_budget, nullptr);
    if (budget == nullptr)
    {
        return nullptr;
    }
    if (m_bytes != 0)
    {
        budget->m_available.fetch_add(m_bytes, std::memory_order_relaxed);
    }
    if (m_counted)
    {
        budget->m_resident.fetch_sub(1, std::memory_order_relaxed);
    }
    m_bytes = 0;
    m_counted = false;
    return budget;
}

bool InFlightBudget::Reservation::tryGrow(uint64_t bytes) noexcept
{
    if (m_budget == nullptr || !m_budget->take(bytes))
    {
        return false;
    }
    m_bytes += bytes;
    return true;
}

void InFlightBudget::Reservation::markCounted() noexcept
{
    // Repeated calls count the request once, matching the single decrement on release.
    if (m_budget != nullptr && !m_counted)
    {
        m_budget->m_resident.fetch_add(1, std::memory_order_relaxed);
        m_counted = true;
    }
}

InFlightBudget::InFlightBudget(uint64_t capacity)
    : m_capacity(capacity)
    , m_available(capacity)
{
}

// Takes all the bytes or none: with 30 available, 40 is refused and 30 leaves 0. A failed exchange
// reloads `available`, so the check is repeated on the current value and the subtraction cannot
// wrap.
bool InFlightBudget::take(uint64_t bytes)
{
    auto available = m_available.load(std::memory_order_relaxed);
    while (true)
    {
        if (available < bytes)
        {
            return false;
        }
        if (m_available.compare_exchange_weak(available, available - bytes, std::memory_order_relaxed))
        {
            return true;
        }
    }
}

std::optional<InFlightBudget::Reservation> InFlightBudget::tryReserve(uint64_t bytes)
{
    if (m_capacity == 0)
    {
        // Without a capacity nothing is deducted, so the reservation holds 0 bytes and its release
        // adds none.
        return Reservation(this, 0, false);
    }
    if (!take(bytes))
    {
        return std::nullopt;
    }
    return Reservation(this, bytes, false);
}

// Unlike tryReserve, counts the request as resident from the start and records a refusal in
// m_rejected. Without a capacity it admits everything, still counting the request.
std::optional<InFlightBudget::Reservation> InFlightBudget::tryAdmit(uint64_t bytes)
{
    if (m_capacity != 0 && !take(bytes))
    {
        m_rejected.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    m_resident.fetch_add(1, std::memory_order_relaxed);
    return Reservation(this, m_capacity == 0 ? 0 : bytes, true);
}

} // namespace kelto::uds_http
