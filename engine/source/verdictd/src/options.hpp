// Declares the loading of the engine daemon's options for its mode.
#pragma once
#include <memory>

#include <conf/conf.hpp>

namespace verdictd
{
// The option registry over the internal-options file of the process's mode,
// loaded; throws the registry's errors.
std::unique_ptr<conf::Conf> loadOptions();
} // namespace verdictd
