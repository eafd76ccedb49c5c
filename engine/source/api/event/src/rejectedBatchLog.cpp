// The rate-limited warning about rejected batches.
#include "rejectedBatchLog.hpp"

#include <base/logging.hpp>

namespace api::event
{
RejectedBatchLog::RejectedBatchLog(portald::common::SteadyClock clock, Formats formats)
    : m_formats(formats)
    , m_throttle(WINDOW_NANOS, std::move(clock))
{
}

void RejectedBatchLog::report(std::string_view message, const char* routine)
{
    // Rejections that log nothing pass through the throttle too, because the count printed by the
    // next warning comes from its answer.
    const auto answer = m_throttle.record();
    if (!answer.report)
    {
        return;
    }
    // The first format has no place for a count; after four silent rejections the repeated one
    // prints "4 more".
    if (answer.suppressed == 0)
    {
        logging::logFormatted(logging::Level::Warning, __FILE__, __LINE__, routine, m_formats.first, message);
    }
    else
    {
        logging::logFormatted(
            logging::Level::Warning, __FILE__, __LINE__, routine, m_formats.repeated, message, answer.suppressed);
    }
}
} // namespace api::event
