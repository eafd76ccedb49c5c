#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
    static constexpr auto REPORT_INTERVAL = std::chrono::minutes(1);

    void report(std::string_view reason);

    std::string m_channel;
    std::shared_ptr<std::atomic<uint64_t>> m_total;
    std::mutex m_mutex;
    bool m_reported {false};
    std::chrono::steady_clock::time_point m_lastReport;
    uint64_t m_unreported {0};
    std::string m_lastReason;
};
} // namespace streamlog
