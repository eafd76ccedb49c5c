// The open-file limit the engine daemon wants, and the start-up step that raises it.
#pragma once
#include <sys/resource.h>

namespace verdictd
{
inline constexpr rlim_t kWantedOpenFiles = 8192;

// Raises the soft limit of open files towards kWantedOpenFiles, within the
// hard limit; failures are logged and start-up goes on.
void raiseOpenFileLimit();
} // namespace verdictd
