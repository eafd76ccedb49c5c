// The uncached read of the standalone log settings, for the cache and the tests.
#pragma once
#include <base/logging/standaloneConfig.hpp>

namespace logging
{
// Reads the KELTO_STANDALONE_LOG_* variables anew (getStandaloneLogConfig caches it).
LoggingConfig readStandaloneLogConfig();
} // namespace logging
