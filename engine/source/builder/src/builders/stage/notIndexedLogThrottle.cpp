// The per-output throttle of not-indexed warnings, shared by outputs of one name.
#include "builders/stage/notIndexedLogThrottle.hpp"

#include <mutex>
#include <unordered_map>

namespace builder::builders
{
// Hands out one throttle per output name and turns its window's answers into counts for the
// caller. The static map holds weak pointers, so a throttle lives only as long as some output owns
// it, and the mutex covers lookup and insertion together, so two concurrent callers with one name
// get the same object.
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
    // Reached only when a new throttle is needed; dropping dead entries here keeps the map from
    // growing with names no longer in use.
    std::erase_if(throttles, [](const auto& entry) { return entry.second.expired(); });
    auto created = std::make_shared<NotIndexedLogThrottle>();
    throttles[name] = created;
    return created;
}

std::optional<uint64_t> NotIndexedLogThrottle::report(const portald::common::SteadyClock& clock)
{
    const auto answer = m_window.record(clock());
    if (!answer.report)
    {
        return std::nullopt;
    }
    return answer.suppressed;
}

uint64_t NotIndexedLogThrottle::flushHeld(const portald::common::SteadyClock& clock)
{
    const auto answer = m_window.flush(clock());
    return answer.report ? answer.occurrences : 0;
}
} // namespace builder::builders
