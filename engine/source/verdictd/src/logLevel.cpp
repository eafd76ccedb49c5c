// Applies the engine's log level from the option of its mode, raised by each -d.
#include "logLevel.hpp"

#include <string>

#include <base/logging/control.hpp>
#include <conf/conf.hpp>
#include <conf/logLevel.hpp>

namespace verdictd
{
logging::Level managerLevel(int debugOption)
{
    switch (debugOption)
    {
        case 0: return logging::Level::Info;
        case 1: return logging::Level::Debug;
        default: return logging::Level::Trace;
    }
}

void applyLogLevel(const conf::Conf& options, bool standalone, int debugCount)
{
    if (standalone)
    {
        logging::applyLevelStandalone(conf::logLevelFromName(options.get<std::string>("verdictd.logging_level")),
                                      debugCount);
        return;
    }
    logging::applyLevelKelto(managerLevel(options.get<int>("verdictd.debug")), debugCount);
}
} // namespace verdictd
