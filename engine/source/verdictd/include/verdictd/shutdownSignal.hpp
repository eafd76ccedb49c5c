// The engine daemon's signal handlers, which only record a shutdown signal for the run loop.
#pragma once

namespace verdictd
{
// SIGINT and SIGTERM only record their number; SIGPIPE is ignored.
// Throws std::runtime_error when a handler cannot be installed.
void installSignalHandlers();

// The last shutdown signal received, 0 before any.
int shutdownSignal();
} // namespace verdictd
