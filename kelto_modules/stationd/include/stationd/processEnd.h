// km_remove_pid_file, the station daemon's PID file removed on every way out.
#pragma once
// The host's program name, which also names its PID file; every way out of the process removes that file.

#define KM_PROGRAM "kelto-manager-stationd"

// A failure is logged at debug level.
void km_remove_pid_file(void);
