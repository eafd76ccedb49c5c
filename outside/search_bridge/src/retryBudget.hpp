// RetryBudget, the attempts and time one indexer request may spend on retries.
#pragma once
#include <chrono>
#include <cstdint>
#include <thread>

#include "settings.hpp"

namespace search_bridge
{
// The retries one request may spend: an attempt bound and a time bound (0 disables either),
// waits doubling from a quarter second up to the longest delay.
class RetryBudget
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RetryBudget(const Settings& settings)
        : m_settings(settings)
        , m_start(Clock::now())
    {
    }

    // Waits before the next try; false when the budget does not allow one.
    bool waitBeforeRetry()
    {
        if (m_settings.maxRetryAttempts != 0 && m_retries >= m_settings.maxRetryAttempts)
        {
            return false;
        }
        const auto maxDelay = std::max<std::chrono::milliseconds>(m_settings.maxRetryDelay, kFirstDelay);
        const auto delay = std::min(m_delay, maxDelay);
        if (m_settings.maxRetryDuration.count() != 0 && Clock::now() + delay > m_start + m_settings.maxRetryDuration)
        {
            return false;
        }
        std::this_thread::sleep_for(delay);
        m_delay = delay * 2;
        ++m_retries;
        return true;
    }

    uint64_t retries() const { return m_retries; }

private:
    static constexpr std::chrono::milliseconds kFirstDelay {250};

    const Settings& m_settings;
    const Clock::time_point m_start;
    std::chrono::milliseconds m_delay {kFirstDelay};
    uint64_t m_retries {0};
};
} // namespace search_bridge
