// The job registry's loggers: module, executor, scheduler, task API and upgrades.
#pragma once

#include <module_log/moduleLog.hpp>

namespace job_registry
{

// "kelto-manager-stationd:task-manager"
const Log::LogFn& moduleLogFn();

// "kelto-manager-stationd:task-manager:executor"
const Log::LogFn& executorLogFn();

// "kelto-manager-stationd:task-manager:scheduler", also the sweeper's.
const Log::LogFn& schedulerLogFn();

// "kelto-manager-stationd:task-manager:http": the task API server and its handlers.
const Log::LogFn& httpLogFn();

// "kelto-manager-stationd:task-manager:upgrade": the agent-upgrade subsystem.
const Log::LogFn& upgradeLogFn();

} // namespace job_registry
