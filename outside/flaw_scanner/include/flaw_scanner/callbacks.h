// The vulnerability scanner stand-in's callbacks into its host: the log line and the task.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// The host's log callback: level (0 debug, 1 info, 2 warning, 3 error), tag, source location, printf format.
typedef void (*flaw_scanner_log_fn_t)(
    int level, const char* tag, const char* file, int line, const char* function, const char* format, va_list args);
// Queues a scan task as a manager task: 0 created, 1 coalesced, 2 queue full, 3 error.
typedef int (*flaw_scanner_task_fn_t)(const char* task_type, const char* agent_id, const char* payload);

#ifdef __cplusplus
}
#endif
