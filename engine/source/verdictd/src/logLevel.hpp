// Declares the engine's log level set-up from its options and the -d count.
#pragma once
#include <base/logging.hpp>

namespace conf
{
class Conf;
}

namespace verdictd
{
// verdictd.debug: 0 info, 1 debug, anything else trace.
logging::Level managerLevel(int debugOption);

// The level of the option of the mode, raised by each -d; throws
// std::invalid_argument for an unknown standalone level name.
void applyLogLevel(const conf::Conf& options, bool standalone, int debugCount);
} // namespace verdictd
