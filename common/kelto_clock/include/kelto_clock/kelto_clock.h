// kelto_clock_t, the clock record the C daemons' components read and tests replace.
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a component that waits, throttles or expires by time reads: wall-clock
 * seconds, monotonic milliseconds and a pause. Tests hand their own to the
 * component's xxx_set_clock; a null record, or a null member, is the real one. */
typedef struct kelto_clock_t {
    time_t (*now)(void);        /* wall-clock seconds since the epoch, as time() */
    int64_t (*steady_ms)(void); /* monotonic milliseconds from an arbitrary start */
    /* Sleeps ms milliseconds; returns early when a signal arrives, as sleep() does. */
    void (*pause_ms)(int64_t ms);
} kelto_clock_t;

const kelto_clock_t* kelto_clock_real(void);
/* The record with each null member, or all of a null record, made the real one. */
kelto_clock_t kelto_clock_or_real(const kelto_clock_t* clock);

#ifdef __cplusplus
}
#endif
