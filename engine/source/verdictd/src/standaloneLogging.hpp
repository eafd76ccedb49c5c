// Declares the standalone logger's start, whose stop runs last at shutdown.
#pragma once
#include <verdictd/stackExecutor.hpp>

namespace verdictd
{
// Starts the logger of the standalone log variables and pushes its stop,
// which thus runs last; throws std::invalid_argument for a bad level word.
void startStandaloneLogging(StackExecutor& exitHandlers);
} // namespace verdictd
