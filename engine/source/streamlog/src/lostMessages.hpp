// The lost messages of one channel: counted for the metric and reported once a minute.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <log_throttle/logThrottle.hpp>

namespace streamlog
{
// Messages one channel accepted or was handed and could not keep: added to the
// manager's total for the metric, and reported at most once a minute with the
// number lost since the previous report.
class LostMessages
{
public:
    LostMessages(std::string channel, std::shared_ptr<std::atomic<uint64_t>> total);
    // Reports what the last minute held back.
    ~LostMessages();
    LostMessages(const LostMessages&) = delete;
    LostMessages& operator=(const LostMessages&) = delete;

    void add(uint64_t count, std::string_view reason);

private:
    static constexpr int64_t REPORT_INTERVAL_NS = 60'000'000'000;

    void report(uint64_t lost, std::string_view reason) const;

    std::string m_channel;
    std::shared_ptr<std::atomic<uint64_t>> m_total;
    portald::common::LogThrottle m_throttle {REPORT_INTERVAL_NS};
    // Guards the reason the next report gives.
    std::mutex m_mutex;
    std::string m_lastReason;
};
} // namespace streamlog
