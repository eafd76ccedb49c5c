// Declares the configuration test the engine daemon runs for -t under the manager.
#pragma once
#include <filesystem>

namespace verdictd
{
// -t in manager mode: checks the configuration with its files, the options
// and the output definitions; the exit status, with the reason on standard error.
int testConfiguration(const std::filesystem::path& home);
} // namespace verdictd
