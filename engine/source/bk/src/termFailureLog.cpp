// The throttled warning and the per-failure debug line of terms that threw.
#include "termFailureLog.hpp"

#include <base/json.hpp>
#include <base/logging.hpp>

namespace bk
{
namespace
{
// Turns the text of a thrown exception into one short line and reports it up to twice: as a
// warning when the throttle lets one through, and as a debug line that also shows the event. The
// free function at the end sends its callers to a single instance, so they share one report window
// and one count of failures left out.
constexpr std::size_t MAX_MESSAGE = 256;

// The exception text bounded to 256 bytes without splitting a UTF-8 character,
// control bytes turned into spaces.
std::string boundedMessage(std::string_view what)
{
    // Without a NUL, find gives npos and substr keeps the whole text.
    what = what.substr(0, what.find('\0'));
    if (what.size() > MAX_MESSAGE)
    {
        // what[n] is the first byte dropped, in range since the text is longer. A two-byte
        // character on bytes 255 and 256 moves n back to 255, so it is dropped whole.
        auto n = MAX_MESSAGE;
        while (n > 0 && (static_cast<unsigned char>(what[n]) & 0xC0) == 0x80)
        {
            --n;
        }
        what = what.substr(0, n);
    }
    std::string message(what);
    for (auto& c : message)
    {
        // Where char is signed, bytes from 0x80 up would compare below 0x20 and blank out UTF-8
        // text.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
        {
            c = ' ';
        }
    }
    return message;
}
} // namespace

TermFailureLog::TermFailureLog(portald::common::SteadyClock clock)
    : m_throttle(REPORT_WINDOW_NS, std::move(clock))
{
}

void TermFailureLog::log(const std::string& termName, std::string_view what, const std::shared_ptr<json::Json>& event)
{
    const auto message = boundedMessage(what);

    // Recorded for each failure, whatever the debug level, or the count in the next warning would
    // be short.
    if (const auto answer = m_throttle.record(); answer.report)
    {
        logging::logFormatted(logging::Level::Warning,
                              __FILE__,
                              __LINE__,
                              "logTermFailure",
                              "[BK::pipeline] Unexpected error processing term: {} in '{}' ({} more failures, of this "
                              "or any other term, since the last report: the debug level logs each one)",
                              message,
                              termName,
                              answer.suppressed);
    }

    // Asked first so that the event is turned into text only when the line will be written.
    if (logging::shouldLog(logging::Level::Debug))
    {
        const auto eventText = event ? event->str() : std::string("null");
        logging::logFormatted(logging::Level::Debug,
                              __FILE__,
                              __LINE__,
                              "logTermFailure",
                              "[BK::pipeline] Unexpected error processing term: {} in '{}' with {}",
                              message,
                              termName,
                              eventText);
    }
}

void logTermFailure(const std::string& termName, std::string_view what, const std::shared_ptr<json::Json>& event)
{
    // Built on the first call; the language makes that initialization happen once even when
    // threads race to it.
    static TermFailureLog processLog(portald::common::steadyNowNs);
    processLog.log(termName, what, event);
}
} // namespace bk
