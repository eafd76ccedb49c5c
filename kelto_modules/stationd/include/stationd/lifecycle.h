// The station daemon's module threads, signals and stop sequence.
#pragma once
// Module threads, signals through the shutdown pipe, and the stop sequence.
#include <ctime>

#define KM_STOP_BUDGET_MS 30000

// Starts the "control" node first, then every other node in list order; ends the process on failure.
void km_start_modules(void);
// Shutdown pipe and handlers: SIGTERM, and SIGHUP and SIGINT in the foreground; SIGPIPE ignored.
void km_signals_configure(int foreground);
// Async-signal-safe: sets the shutdown flag, keeps the first signal, writes one byte to the pipe.
extern "C" void km_on_signal(int signum);
// Blocks until a signal has been recorded; returns it, marked taken.
int km_wait_shutdown_signal(void);
// Calls every stop in list order, then joins the module threads against one deadline
// budget_ms from now; threads still running are left to the process's end.
void km_stop_modules(long budget_ms);
