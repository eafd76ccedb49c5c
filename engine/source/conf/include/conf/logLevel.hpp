// The engine's log level names ("trace" .. "off") turned into logging levels, for startup.
#pragma once
#include <string_view>

#include <base/logging.hpp>

namespace conf
{
// "trace" ... "off", exact case; anything else throws std::invalid_argument.
logging::Level logLevelFromName(std::string_view name);
} // namespace conf
