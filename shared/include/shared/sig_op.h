// The signal calls of sig_op.cpp, used by the daemons and the client threads.
#pragma once
// Termination signals: one log line and the removal of the PID and state files,
// done by a shutdown thread once it runs, directly (and async-signal-safely) before.

// Installs the handlers and the exit clean-up; the result of registering the clean-up.
int StartSIGHandlers(const char* program_name);
int StartSIGHandlersEx(const char* program_name, void (*handler)(int));
// Creates the shutdown pipe and its thread; signals then only wake the thread.
void StartSIGShutdownThread(void);
void HandleSIG(int sig);
// Called on the shutdown thread before the clean-up.
void w_sig_set_exit_hook(void (*hook)(void));
int w_sig_received(void);
void w_sig_set_received(int value);
// Removes the PID file of the installed program and the state file of the log tag.
void w_sig_exit_cleanup(void);

inline bool SIGShutdownRequested(void)
{
    return w_sig_received() != 0;
}
