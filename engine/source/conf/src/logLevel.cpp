// Maps the engine's log level names onto the logging library's levels.
#include <conf/logLevel.hpp>

#include <base/logging/standaloneConfig.hpp>

namespace conf
{
logging::Level logLevelFromName(std::string_view name)
{
    return logging::levelFromName(name);
}
} // namespace conf
