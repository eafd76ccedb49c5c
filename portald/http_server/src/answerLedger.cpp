// Lock-free counting on the request path; the mutex is taken only to wake a drain.
#include "answerLedger.hpp"

namespace portald::http
{

void AnswerLedger::owe()
{
    m_owed.fetch_add(1, std::memory_order_acq_rel);
}

void AnswerLedger::settle()
{
    if (m_owed.fetch_sub(1, std::memory_order_acq_rel) == 1 && m_draining.load(std::memory_order_acquire))
    {
        // Under the mutex: a drain between its check and its wait still hears it.
        std::lock_guard lock(m_mutex);
        m_settled.notify_all();
    }
}

uint64_t AnswerLedger::owed() const
{
    return m_owed.load(std::memory_order_acquire);
}

void AnswerLedger::startDraining()
{
    m_draining.store(true, std::memory_order_release);
}

bool AnswerLedger::draining() const
{
    return m_draining.load(std::memory_order_acquire);
}

bool AnswerLedger::waitSettled(std::chrono::steady_clock::duration bound) const
{
    std::unique_lock lock(m_mutex);
    return m_settled.wait_for(lock, bound, [this] { return owed() == 0; });
}

} // namespace portald::http
