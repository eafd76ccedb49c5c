// The vulnerability scanner stand-in's C entry: start, stop, and its task callback.
#pragma once

#include <flaw_scanner/callbacks.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cJSON cJSON;

// Starts the scanner and returns; the configuration stays the caller's. A second start changes nothing.
void flaw_scanner_start(flaw_scanner_log_fn_t log_fn, flaw_scanner_task_fn_t task_fn, const cJSON* configuration);
// Stops it; harmless when it never ran.
void flaw_scanner_stop(void);

#ifdef __cplusplus
}
#endif
