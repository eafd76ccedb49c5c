// The standalone logger the log call writes to, for the log call, its control and tests.
#pragma once
#include <memory>

namespace spdlog
{
class logger;
}

namespace logging
{
// Throws std::runtime_error when there is no logger "default".
std::shared_ptr<spdlog::logger> getDefaultLogger();
} // namespace logging
