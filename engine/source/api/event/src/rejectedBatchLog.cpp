#include "rejectedBatchLog.hpp"

#include <chrono>

#include <base/logging.hpp>

namespace api::event
{
namespace
{
constexpr int64_t WINDOW_NANOS = 60'000'000'000;
} // namespace

RejectedBatchLog::RejectedBatchLog(Clock clock, Formats formats)
    : m_clock(std::move(clock))
    , m_formats(formats)
{
}

int64_t RejectedBatchLog::steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RejectedBatchLog::report(std::string_view message, const char* routine)
{
    const auto now = m_clock();
    size_t suppressed = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_reported && now - m_lastReport < WINDOW_NANOS)
        {
            ++m_suppressed;
            return;
        }
        suppressed = m_suppressed;
        m_lastReport = now;
        m_reported = true;
        m_suppressed = 0;
    }
    if (suppressed == 0)
    {
        logging::logFormatted(logging::Level::Warning, __FILE__, __LINE__, routine, m_formats.first, message);
    }
    else
    {
        logging::logFormatted(
            logging::Level::Warning, __FILE__, __LINE__, routine, m_formats.repeated, message, suppressed);
    }
}
} // namespace api::event
