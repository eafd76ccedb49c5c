#ifndef SOCKET_UTILS_THROTTLED_REPORT_HPP
#define SOCKET_UTILS_THROTTLED_REPORT_HPP

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// A failure that may repeat many times a second: the first is reported at once, later
// ones at most once per interval, with how many were held back since the last report.
class ThrottledReport
{
public:
    using Clock = std::chrono::steady_clock;

    explicit ThrottledReport(std::chrono::seconds interval)
        : m_interval(interval)
    {
    }

    // The line to write now, or nothing.
    std::optional<std::string> record(const std::string& text, Clock::time_point now)
    {
        if (m_reported && now - m_last < m_interval)
        {
            ++m_held;
            return std::nullopt;
        }
        std::string line = text;
        if (m_held > 0)
        {
            line += " (" + std::to_string(m_held) + " more since the last report)";
        }
        m_reported = true;
        m_last = now;
        m_held = 0;
        return line;
    }

private:
    std::chrono::seconds m_interval;
    bool m_reported {false};
    Clock::time_point m_last;
    uint64_t m_held {0};
};

#endif
