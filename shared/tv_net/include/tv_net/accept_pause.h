// TV_AcceptPause of accept_pause.cpp, used by the daemons' local socket servers.
#pragma once
// After a failed accept() the listener stays readable: a server that tried again at once
// would spin and log on every pass. It notes the failure here, leaves its listener alone
// while the pause lasts and, when descriptors ran out, lets its oldest idle connection go.
// The failures reach the log once per interval, with their count.
#include <cstdint>
#include <string>

#include <log_throttle/logThrottle.hpp>
#include <kelto_clock/steadyClock.hpp>

class TV_AcceptPause
{
public:
    static constexpr int kPauseMs = 100;

    // line: the server's error text, its "%s" taking the error ("At accept(): '%s'");
    // the count of failures is added to it. tag: the log tag of the server's lines, if it has one.
    explicit TV_AcceptPause(const char* line, portald::common::SteadyClock clock = portald::common::steadyNowNs,
                            const char* tag = nullptr);

    // Notes accept()'s errno: EINTR and EAGAIN are no failure (false, no pause). Any other
    // is counted, logged when the throttle lets it, and starts the pause; true when it was
    // EMFILE or ENFILE, so that the caller closes its oldest idle connection.
    bool failed(int error);
    // What is left of the pause; 0 once the listener may be tried again.
    int pauseLeftMs() const;

private:
    std::string m_before;
    std::string m_after;
    const char* m_tag;
    portald::common::SteadyClock m_clock;
    portald::common::ProcessLogThrottle m_failures;
    std::int64_t m_pausedUntilNs = 0;
};
