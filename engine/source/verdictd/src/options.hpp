// Declares the loading of the engine daemon's options for its mode.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <conf/conf.hpp>

namespace verdictd
{
// The option registry over the internal-options file of the process's mode,
// loaded; throws the registry's errors.
std::unique_ptr<conf::Conf> loadOptions();

// One line for each option of the file that no daemon reads, with the known
// option it most likely meant.
std::vector<std::string> unknownOptionLines(const conf::Conf& options);
} // namespace verdictd
