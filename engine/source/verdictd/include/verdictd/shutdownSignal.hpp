// The engine daemon's signal handlers, which only record a shutdown signal for the run loop and wake it.
#pragma once

namespace verdictd
{
// SIGINT and SIGTERM record their number and wake awaitShutdownWake; SIGPIPE is ignored.
// Throws std::runtime_error when a handler or its wake-up pipe cannot be set up.
void installSignalHandlers();

// The last shutdown signal received, 0 before any.
int shutdownSignal();

// Wakes awaitShutdownWake without a signal: the event server ended. Safe in a signal handler.
void wakeShutdownWait();

// Sleeps until a shutdown signal or wakeShutdownWait, or returns at once when one came since the last
// return; no time bound, so an idle engine's main thread never wakes for nothing.
void awaitShutdownWake();
} // namespace verdictd
