// Counts a channel's lost messages into the total and reports them at most once a minute.
#include "lostMessages.hpp"

#include <base/logging.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace streamlog
{
LostMessages::LostMessages(std::string channel, std::shared_ptr<std::atomic<uint64_t>> total)
    : m_channel(std::move(channel))
    , m_total(std::move(total))
{
}

LostMessages::~LostMessages()
{
    // Losses held back since the last report would otherwise go unlogged; they are given the
    // reason of the last add() that did not report.
    if (const auto held = m_throttle.flushNow(portald::common::steadyNowNs()); held.report)
    {
        report(held.occurrences, m_lastReason);
    }
}

void LostMessages::add(uint64_t count, std::string_view reason)
{
    if (count == 0)
    {
        return;
    }
    // The total grows at once, whether or not this loss is logged now.
    m_total->fetch_add(count, std::memory_order_relaxed);
    const auto now = portald::common::steadyNowNs();
    // Keeps the count, the throttle's answer and the reason of one call together when several
    // threads lose messages.
    std::lock_guard lock(m_mutex);
    m_throttle.count(count);
    const auto answer = m_throttle.flush(now);
    if (!answer.report)
    {
        m_lastReason = reason;
        return;
    }
    report(answer.occurrences, reason);
}

void LostMessages::report(uint64_t lost, std::string_view reason) const
{
    LOG_ERROR("[Stream logger] {} messages of channel '{}' lost since the last report: {}", lost, m_channel, reason);
}
} // namespace streamlog
