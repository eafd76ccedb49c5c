#include "builders/stage/notIndexedLogThrottle.hpp"

#include <unordered_map>
#include <utility>

namespace builder::builders
{
namespace
{
int64_t nanos(const SteadyClock& clock)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch()).count();
}
} // namespace

std::shared_ptr<NotIndexedLogThrottle> NotIndexedLogThrottle::forOutput(const std::string& name)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, std::weak_ptr<NotIndexedLogThrottle>> throttles;

    std::lock_guard lock(mutex);
    if (const auto found = throttles.find(name); found != throttles.end())
    {
        if (auto live = found->second.lock())
        {
            return live;
        }
    }
    std::erase_if(throttles, [](const auto& entry) { return entry.second.expired(); });
    auto created = std::make_shared<NotIndexedLogThrottle>();
    throttles[name] = created;
    return created;
}

uint64_t NotIndexedLogThrottle::takeReport(int64_t now)
{
    const auto previous = std::exchange(m_suppressed, 0);
    m_nextFlush.store(NONE, std::memory_order_relaxed);
    m_lastReport = now;
    m_reported = true;
    return previous;
}

std::optional<uint64_t> NotIndexedLogThrottle::report(const SteadyClock& clock)
{
    const auto now = nanos(clock);
    std::lock_guard lock(m_mutex);
    // A clock read that lands before the last report counts as inside its minute.
    if (m_reported && now - m_lastReport < WINDOW)
    {
        ++m_suppressed;
        m_nextFlush.store(m_lastReport + WINDOW, std::memory_order_relaxed);
        return std::nullopt;
    }
    return takeReport(now);
}

std::optional<uint64_t> NotIndexedLogThrottle::flush(const SteadyClock& clock)
{
    const auto next = m_nextFlush.load(std::memory_order_relaxed);
    if (next == NONE)
    {
        return std::nullopt;
    }
    const auto now = nanos(clock);
    if (next > now)
    {
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    if (m_suppressed == 0 || now - m_lastReport < WINDOW)
    {
        return std::nullopt;
    }
    return takeReport(now);
}
} // namespace builder::builders
