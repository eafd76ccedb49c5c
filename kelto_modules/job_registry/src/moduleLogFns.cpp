// The job registry's loggers, one per part, under the station daemon's task manager tag.
#include "moduleLogFns.hpp"

namespace job_registry
{

const Log::LogFn& moduleLogFn()
{
    static const Log::LogFn logFn("kelto-manager-stationd:task-manager");
    return logFn;
}

const Log::LogFn& executorLogFn()
{
    static const Log::LogFn logFn("kelto-manager-stationd:task-manager:executor");
    return logFn;
}

const Log::LogFn& schedulerLogFn()
{
    static const Log::LogFn logFn("kelto-manager-stationd:task-manager:scheduler");
    return logFn;
}

const Log::LogFn& httpLogFn()
{
    static const Log::LogFn logFn("kelto-manager-stationd:task-manager:http");
    return logFn;
}

const Log::LogFn& upgradeLogFn()
{
    static const Log::LogFn logFn("kelto-manager-stationd:task-manager:upgrade");
    return logFn;
}

} // namespace job_registry
