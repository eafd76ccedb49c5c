#include "lostMessages.hpp"

#include <base/logging.hpp>

namespace streamlog
{
LostMessages::LostMessages(std::string channel, std::shared_ptr<std::atomic<uint64_t>> total)
    : m_channel(std::move(channel))
    , m_total(std::move(total))
{
}

LostMessages::~LostMessages()
{
    if (m_unreported > 0)
    {
        report(m_lastReason);
    }
}

void LostMessages::add(uint64_t count, std::string_view reason)
{
    if (count == 0)
    {
        return;
    }
    m_total->fetch_add(count, std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    m_unreported += count;
    if (m_reported && now - m_lastReport < REPORT_INTERVAL)
    {
        m_lastReason = reason;
        return;
    }
    m_reported = true;
    m_lastReport = now;
    report(reason);
}

void LostMessages::report(std::string_view reason)
{
    LOG_ERROR("[Stream logger] {} messages of channel '{}' lost since the last report: {}",
                m_unreported,
                m_channel,
                reason);
    m_unreported = 0;
}
} // namespace streamlog
