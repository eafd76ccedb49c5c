#pragma once
// Message workers: each frame of the input queue is tied to its agent (an "!id!"
// prefix checked against the source address, or the source address alone),
// answered when it is a ping, deciphered, arbitrated against the agent's current
// connection and handed on: events to the per-agent batch queue.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <portald_common/logThrottle.hpp>
#include <shared/batch_queue_op.h>

#include <portald/input_queue.h>

// One decoded event, queued under its agent id.
typedef struct rem_event_t
{
    char* data;
    size_t size;
} rem_event_t;

// Dropped events: a warning at most once a minute, of the shared clock (which may be set
// back), telling how long the drops held back went on.
struct rem_drop_counter_t
{
    portald::common::ProcessLogThrottle warning {60'000'000'000, nullptr, portald::common::ThrottleClock::Wall};
    std::atomic<time_t> window_start {0};

    // Counts dropped events without a warning: the next flush tells them.
    void count(uint64_t events) noexcept;
};

enum
{
    REM_REJECT_FORMAT = 0,
    REM_REJECT_NOT_REGISTERED = 1,
    REM_REJECT_UNKNOWN_SOURCE = 2,
    REM_REJECT_EMPTY = 3,
    REM_REJECT_DECRYPT = 4,
    REM_REJECT_TOO_BIG = 5,
    REM_REJECT_KEY_IN_USE = 6,
    REM_REJECT_NOT_NEWER = 7,
};

void* rem_handler_main(void* event_queue);
void HandleSecureMessage(const rem_msg_t* message, batch_queue* event_queue);
// Counted per reason; the first of each reason is a warning, then at most one per 90 s.
void rem_log_rejected_frame(int reason, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Counts one dropped event; a warning at most once a minute.
void rem_log_events_dropped(rem_drop_counter_t* record, const char* prefix, const char* suffix);
// Reports the events a record holds back once a minute has passed since its last
// warning, or at once when forced; nothing while it holds none.
void rem_flush_events_dropped(rem_drop_counter_t* record, const char* prefix, const char* suffix, int force);
// The periodic report (once a second) and the last one at a stop of the frames the
// input queue discarded, the events the batch queue refused and those the dispatcher
// dropped.
void rem_report_dropped_events(int stopping);
// The control messages waiting for the control worker (0 without a control queue).
uint64_t rem_control_queue_usage(void);
// Forgets the rejection report times, and those of every other throttled line (tests).
void rem_reset_rejections(void);

size_t event_item_bytes(const void* event);
void event_item_free(void* event);
