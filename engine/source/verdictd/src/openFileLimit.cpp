// Raises the engine's soft open-file limit within the hard limit, logging what it cannot do.
#include "openFileLimit.hpp"

#include <algorithm>
#include <cerrno>

#include <base/logging.hpp>
#include <base/process.hpp>

namespace verdictd
{
void raiseOpenFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWantedOpenFiles)
    {
        return;
    }
    const rlim_t target = std::min(limit.rlim_max, kWantedOpenFiles);
    if (limit.rlim_cur < target)
    {
        const rlimit raised {target, limit.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
        {
            LOG_ERROR("Could not set the file descriptor limit to {}: {}",
                      target,
                      base::process::systemErrorText(errno));
        }
    }
    if (limit.rlim_max < kWantedOpenFiles)
    {
        LOG_WARNING("File descriptor limit is {}, below the {} requested by the engine. Raise the limit the process "
                    "is started with (LimitNOFILE, ulimit -n, container ulimits) to go higher.",
                    limit.rlim_max,
                    kWantedOpenFiles);
    }
}
} // namespace verdictd
