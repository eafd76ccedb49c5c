// The feed keeper stand-in's C entry: start and stop of the content updater.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// The host's log callback: level (0 debug, 1 info, 2 warning, 3 error), tag, source location, printf format.
typedef void (*feed_keeper_log_fn_t)(
    int level, const char* tag, const char* file, int line, const char* function, const char* format, va_list args);

// Starts the content updater and returns; a second start changes nothing.
void feed_keeper_start(feed_keeper_log_fn_t log_fn);
// Stops it; harmless when it never ran.
void feed_keeper_stop(void);

#ifdef __cplusplus
}
#endif
