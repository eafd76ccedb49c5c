// Declares the configuration test the engine daemon runs for -t under the manager.
#pragma once
#include <filesystem>

namespace verdictd
{
// -t in manager mode: checks the configuration with its files, the options, the
// output definitions (one enabled in each set), the indexer's settings with its CA
// files and the home's JSON files, as the service user where the outputs and the
// files are concerned; the exit status, with the reason on standard error.
int testConfiguration(const std::filesystem::path& home);
} // namespace verdictd
