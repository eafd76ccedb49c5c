// The drop counters of event_drops.cpp, shared by the message workers and the dispatcher.
#pragma once
// Events lost on the intake, by the batch queue (full) or by the dispatcher (engine
// unreachable): counted, and told in one throttled warning per record.
#include <atomic>
#include <cstdint>
#include <ctime>

#include <log_throttle/logThrottle.hpp>

// Dropped events: a warning at most once a minute, of the shared clock (which may be set
// back), telling how long the drops held back went on.
struct rem_drop_counter_t
{
    portald::common::ProcessLogThrottle warning {60'000'000'000, nullptr, portald::common::ThrottleClock::Wall};
    std::atomic<time_t> window_start {0};

    // Counts dropped events without a warning: the next flush tells them.
    void count(uint64_t events) noexcept;
};

// Counts one dropped event; a warning at most once a minute.
void rem_log_events_dropped(rem_drop_counter_t* record, const char* prefix, const char* suffix);
// Reports the events a record holds back once a minute has passed since its last
// warning, or at once when forced; nothing while it holds none.
void rem_flush_events_dropped(rem_drop_counter_t* record, const char* prefix, const char* suffix, int force);
