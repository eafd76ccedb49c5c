// The uncached read of the standalone log settings, for the cache and the tests.
#pragma once

namespace logging
{
struct LoggingConfig;

// Reads the KELTO_STANDALONE_LOG_* variables anew (getStandaloneLogConfig caches it).
LoggingConfig readStandaloneLogConfig();
} // namespace logging
