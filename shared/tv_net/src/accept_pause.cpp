// TV_AcceptPause: the pause after a failed accept and its throttled log line.
#include <tv_net/accept_pause.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <shared/debug_op.h>

namespace
{
// Splits the server's error text around its "%s" once, then turns each real accept failure into a
// short pause and, when the throttle allows, one log line.
constexpr std::int64_t kNsPerMs = 1'000'000;
}

// m_failures is built from m_clock, as the parameter may be moved from; m_clock must stay declared
// before it.
TV_AcceptPause::TV_AcceptPause(const char* line, portald::common::SteadyClock clock, const char* tag)
    : m_tag(tag)
    , m_clock(clock ? std::move(clock) : portald::common::SteadyClock(portald::common::steadyNowNs))
    , m_failures(portald::common::LogThrottle::kDefaultIntervalNs, m_clock)
{
    const std::string text = line != nullptr ? line : "accept(): %s";
    const size_t at = text.find("%s");
    m_before = text.substr(0, at);
    m_after = at == std::string::npos ? "" : text.substr(at + 2);
}

bool TV_AcceptPause::failed(int error)
{
    if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
    {
        return false;
    }
    const std::int64_t now = m_clock();
    // Set before the throttle is asked, so failures that are not logged pause the listener too.
    m_pausedUntilNs = now + kPauseMs * kNsPerMs;
    if (const auto report = m_failures.record(now); report.report)
    {
        mterror(m_tag, "%s%s%s (%llu failed %s)", m_before.c_str(), strerror(error), m_after.c_str(),
                static_cast<unsigned long long>(report.occurrences), report.windowText().c_str());
    }
    return error == EMFILE || error == ENFILE;
}

int TV_AcceptPause::pauseLeftMs() const
{
    const std::int64_t left = m_pausedUntilNs - m_clock();
    // Rounded up: 1 ns left gives 1 ms, where 0 would end the pause early.
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>((left + kNsPerMs - 1) / kNsPerMs, kPauseMs));
}
